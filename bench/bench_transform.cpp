// Hot paths of the decoder through the entry points it calls: one polyphase filter slot, one
// inverse MDCT, one granule-channel of Huffman pairs and of requantisation per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <random>
#include <vector>

#include "primitives/dsp.h"

namespace {

// Times the signal-processing and Huffman primitives one by one on made-up input from fixed seeds,
// so runs are comparable. The filter and transform benchmarks set up their state once and step
// through a block of random values. The Huffman benchmarks share one code built by layer3_like and
// bit streams written by pair_stream, which must agree on code order, sign bits and linbits. Items
// processed means filter calls, transforms, values or pairs depending on the benchmark, so rates
// compare only within one kind.
std::vector<float> random_floats(size_t n) {
    std::mt19937 g(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(g);
    return v;
}

void BM_synth_filter(benchmark::State& st) {
    const int32_t step = static_cast<int32_t>(st.range(0));
    uint32_t size;
    dsp_synth_get_state_size(&size);
    std::vector<uint8_t> buf(size);
    dsp_synth_state* s;
    dsp_synth_init(&s, buf.data());
    // 36 slots of a Layer III granule pair's worth of subband samples, cycled.
    const std::vector<float> in = random_floats(32 * 36);
    // Room for the larger step: 32 output samples spaced 2 apart span no more than 64 floats.
    std::vector<float> out(64);
    size_t slot = 0;
    for (auto _ : st) {
        dsp_synth_filter(in.data() + 32 * slot, out.data(), buf.data(), step);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        slot = slot == 35 ? 0 : slot + 1;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_synth_filter)->Arg(1)->Arg(2);

// The decoder's pattern: a stereo Layer III granule, 18 slots of one channel's state and then 18
// of the other's, writing one 576-sample plane each (items: filter calls).
void BM_synth_filter_granule(benchmark::State& st) {
    uint32_t size;
    dsp_synth_get_state_size(&size);
    // Each channel has its own filter state, the second starting size bytes in, because the filter
    // carries history from slot to slot.
    std::vector<uint8_t> buf(2 * size);
    for (int c = 0; c < 2; ++c) {
        dsp_synth_state* s;
        dsp_synth_init(&s, buf.data() + c * size);
    }
    const std::vector<float> in = random_floats(2 * 576);
    std::vector<float> out(2 * 576);
    for (auto _ : st) {
        // Slot t of channel c starts at 576c + 32t in both buffers; the last one, c = 1 and t =
        // 17, starts at 1120 and ends exactly at 1152.
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 18; ++t)
                dsp_synth_filter(in.data() + 576 * c + 32 * t, out.data() + 576 * c + 32 * t, buf.data() + c * size, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(36 * st.iterations());
}
BENCHMARK(BM_synth_filter_granule);

void BM_imdct(benchmark::State& st) {
    const int32_t n = static_cast<int32_t>(st.range(0));
    uint32_t spec_size, init_size, work_size;
    dsp_imdct_get_size(n, &spec_size, &init_size, &work_size);
    std::vector<uint8_t> spec_buf(spec_size), work(work_size);
    dsp_imdct_spec* spec;
    dsp_imdct_init(&spec, n, spec_buf.data(), nullptr);
    // An inverse MDCT with n outputs takes n / 2 coefficients, 18 for n = 36 and 6 for n = 12, and
    // there are 32 such sets to cycle through.
    const std::vector<float> in = random_floats(n / 2 * 32);
    std::vector<float> out(n);
    size_t band = 0;
    for (auto _ : st) {
        dsp_imdct(in.data() + band * (n / 2), out.data(), spec, work.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        band = band == 31 ? 0 : band + 1;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_imdct)->Arg(36)->Arg(12);

// A sign-folded 16 x 16 pair code shaped like the Layer III escape tables: a pair's code is
// longer the larger its magnitudes, followed by its sign bits.
struct pair_code {
    // One entry per signed pair: packed value, code bits, code length.
    std::vector<dsp_huff_code> codes;
    std::vector<uint8_t> spec;
    std::vector<std::pair<uint32_t, uint32_t>> base;  // (code, length) of each (|x|, |y|)
};

// Builds the code once: a Huffman tree gives a length for each of the 256 magnitude pairs,
// canonical numbering turns lengths into codes, and sign bits expand these to 31 * 31 = 961 signed
// entries for the decoder table.
const pair_code& layer3_like() {
    static const pair_code pc = [] {
        pair_code p;
        // Huffman lengths for magnitudes falling off geometrically, then a canonical code.
        std::vector<std::pair<int, int>> order;
        for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 16; ++y) order.push_back({x, y});
        std::vector<double> weight;
        // Nodes 0 to 255 are the leaves, in the order 16x + y; merged nodes follow, and -1 marks a
        // node without a parent.
        std::vector<int> parent;
        using item = std::pair<double, int>;
        std::priority_queue<item, std::vector<item>, std::greater<item>> q;
        for (const auto& [x, y] : order) {
            weight.push_back(std::pow(0.7, x + y));
            parent.push_back(-1);
            q.push({weight.back(), static_cast<int>(weight.size()) - 1});
        }
        // Joins the two lightest nodes until one is left: 255 merges add nodes 256 to 510, the
        // last being the root. Equal weights are ordered by node number, so the tree is the same
        // each time.
        while (q.size() > 1) {
            const item a = q.top();
            q.pop();
            const item b = q.top();
            q.pop();
            parent.push_back(-1);
            const int node = static_cast<int>(parent.size()) - 1;
            parent[a.second] = parent[b.second] = node;
            q.push({a.first + b.first, node});
        }
        std::vector<uint32_t> len(256);
        // A leaf's code length is the number of steps up to the root.
        for (int i = 0; i < 256; ++i)
            for (int n = i; parent[n] >= 0; n = parent[n]) ++len[i];
        std::vector<int> idx(256);
        for (int i = 0; i < 256; ++i) idx[i] = i;
        // The numbering below needs lengths that never fall, or the shift count would go negative.
        std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return len[a] < len[b]; });
        p.base.resize(256);
        uint32_t code = 0, prev = len[idx[0]];
        for (int i : idx) {
            // Lengths 2, 3, 3 give 00, 010, 011: the code is counted up, then shifted left by the
            // growth in length, which keeps every code free of prefixes.
            code <<= (len[i] - prev);
            prev = len[i];
            p.base[i] = {code++, len[i]};
        }
        for (int i = 0; i < 256; ++i) {
            const int ax = order[i].first, ay = order[i].second;
            // A zero has no sign bit, so (3, 0) makes two entries one bit longer and (3, 2) makes
            // four entries two bits longer.
            for (int sx = 0; sx < (ax ? 2 : 1); ++sx)
                for (int sy = 0; sy < (ay ? 2 : 1); ++sy) {
                    uint32_t c = p.base[i].first, l = p.base[i].second;
                    if (ax) c = c << 1 | sx, ++l;
                    if (ay) c = c << 1 | sy, ++l;
                    const int x = sx ? -ax : ax, y = sy ? -ay : ay;
                    // Adding 128 keeps y in the low byte without borrowing from x: (-2, 3) packs
                    // to -381, whose low byte is 131 = 3 + 128 and whose upper part is -2.
                    p.codes.push_back({256 * x + y + 128, c, l});
                }
        }
        const uint32_t widths[] = {6, 5, 5, 5, 5, 5, 5};
        uint32_t size = 0;
        // The size query and the init must get the same codes and widths, or the buffer may not
        // fit the table.
        dsp_huff_get_size(p.codes.data(), static_cast<int32_t>(p.codes.size()), widths, 7, &size);
        p.spec.resize(size);
        if (dsp_huff_init(p.codes.data(), static_cast<int32_t>(p.codes.size()), widths, 7, p.spec.data()))
            std::abort();
        return p;
    }();
    return pc;
}

// One granule-channel's worth: 288 pairs of small values, as a long block of music codes them.
std::vector<uint8_t> pair_stream(const pair_code& pc, uint32_t linbits) {
    std::mt19937 g(3);
    std::geometric_distribution<int> mag(0.45);
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int n = 0;
    auto put = [&](uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            // Bits go out highest first, and a byte is stored as soon as 8 have gathered.
            acc = acc << 1 | ((v >> i) & 1);
            if (++n == 8) out.push_back(static_cast<uint8_t>(acc)), n = 0, acc = 0;
        }
    };
    for (int k = 0; k < 288; ++k) {
        int v[2];
        for (int& m : v) m = std::min(mag(g), 15);
        const auto& b = pc.base[16 * v[0] + v[1]];
        put(b.first, static_cast<int>(b.second));
        for (int m : v) {
            // Zero linbits leave an escaped 15 at 15. They come between the pair code and that
            // value's sign; with linbits 0 the signs follow the code directly, as the folded
            // entries expect.
            if (m == 15 && linbits) put(0, static_cast<int>(linbits));
            if (m) put(g() & 1, 1);
        }
    }
    // Fills the last byte with zeros, or adds a whole zero byte when n is already 0.
    put(0, 8 - n);
    return out;
}

void BM_huff_decode_pairs_esc(benchmark::State& st) {
    const pair_code& pc = layer3_like();
    const std::vector<uint8_t> data = pair_stream(pc, 4);
    int16_t out[576];
    for (auto _ : st) {
        // The decoder advances both the pointer and the bit offset, so each pass starts them
        // afresh.
        const uint8_t* p = data.data();
        int32_t off = 0;
        if (dsp_huff_decode_pairs_esc(&p, &off, 4, out, 576, pc.spec.data(), data.data() + data.size()))
            st.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 576);
}
BENCHMARK(BM_huff_decode_pairs_esc);

// The same stream as plain symbols (what the tables without linbits go through).
void BM_huff_decode_block(benchmark::State& st) {
    const pair_code& pc = layer3_like();
    const std::vector<uint8_t> data = pair_stream(pc, 0);
    // Each pair comes out as one packed symbol, hence 288 outputs here against 576 separate values
    // above.
    int16_t out[288];
    for (auto _ : st) {
        const uint8_t* p = data.data();
        int32_t off = 0;
        if (dsp_huff_decode_block(&p, &off, out, 288, pc.spec.data(), data.data() + data.size()))
            st.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 288);
}
BENCHMARK(BM_huff_decode_block);

void BM_requant_pow43(benchmark::State& st) {
    std::mt19937 g(5);
    std::vector<int16_t> in(576);
    // Values from -20 to 20, so both signs and zero occur.
    for (auto& v : in) v = static_cast<int16_t>(static_cast<int>(g() % 41) - 20);
    std::vector<float> out(576);
    for (auto _ : st) {
        dsp_requant_pow43(in.data(), out.data(), 576);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 576);
}
BENCHMARK(BM_requant_pow43);

}  // namespace
