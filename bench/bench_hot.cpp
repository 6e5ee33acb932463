// The decoder's hot primitives at the sizes it calls them with, through the entry points:
// Huffman pairs and quadruples of one granule-channel with the real Layer III tables, the
// requantisation chain of one long-block granule-channel, the interleave to 16-bit PCM, and the
// Layer III stages after the Huffman decoding as the frame decoder runs them on one granule-channel.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "primitives/dsp.h"
#include "umc/mp3dec/layer3_internal.h"
#include "umc/mp3dec/layer3_tables.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(g());
    return v;
}

// The built specification of one Layer III code list (table_select value).
const std::vector<uint8_t>& layer3_spec(int32_t table) {
    static std::vector<std::vector<uint8_t>> specs(34);
    std::vector<uint8_t>& spec = specs[static_cast<size_t>(table)];
    if (spec.empty()) {
        for (const mp3dec::Layer3CodeList& l : mp3dec::kLayer3CodeLists) {
            if (l.table != table) continue;
            uint32_t size = 0;
            dsp_huff_get_size(mp3dec::kLayer3Codes + l.offset, l.count, l.widths, l.levels, &size);
            spec.resize(size);
            dsp_huff_init(mp3dec::kLayer3Codes + l.offset, l.count, l.widths, l.levels, spec.data());
        }
    }
    return spec;
}

// Random bits through a complete prefix code give each code word the probability 2^-length, the
// statistics the code was designed for. 4 KiB cover many granule-channels; the position wraps.
constexpr size_t kStreamBytes = 4096;
constexpr size_t kWrap = kStreamBytes - 2048;

// 288 pairs, a long block's big values, through one table: the block decoder for tables without
// linbits (the decoder unpacks the pairs itself), the escape decoder for tables 16..31.
void BM_huff_pairs(benchmark::State& st) {
    const int32_t table = static_cast<int32_t>(st.range(0));
    const uint32_t linbits = mp3dec::kLayer3Linbits[table];
    const int32_t built = table >= 24 ? 24 : (table >= 16 ? 16 : table);
    const std::vector<uint8_t>& spec = layer3_spec(built);
    const std::vector<uint8_t> bits = random_bytes(kStreamBytes, 11);
    std::vector<int16_t> out(576);
    const uint8_t* end = bits.data() + bits.size();
    const uint8_t* p = bits.data();
    int32_t off = 0;
    for (auto _ : st) {
        if (p >= bits.data() + kWrap) p = bits.data();
        if (linbits)
            dsp_huff_decode_pairs_esc(&p, &off, linbits, out.data(), 576, spec.data(), end);
        else
            dsp_huff_decode_block(&p, &off, out.data(), 288, spec.data(), end);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 288);
    st.SetLabel("pairs");
}
BENCHMARK(BM_huff_pairs)->Arg(1)->Arg(7)->Arg(13)->Arg(15)->Arg(17)->Arg(24)->Arg(31);

// 70 count1 quadruples, one symbol per call, as the decoder reads them.
void BM_huff_count1(benchmark::State& st) {
    const std::vector<uint8_t>& spec = layer3_spec(static_cast<int32_t>(st.range(0)));
    const std::vector<uint8_t> bits = random_bytes(kStreamBytes, 12);
    const uint8_t* end = bits.data() + bits.size();
    const uint8_t* p = bits.data();
    int32_t off = 0;
    int16_t sym[70];
    for (auto _ : st) {
        if (p >= bits.data() + kWrap) p = bits.data();
        for (int16_t& s : sym) dsp_huff_decode_one(&p, &off, &s, spec.data(), end);
        benchmark::DoNotOptimize(sym);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 70);
}
BENCHMARK(BM_huff_count1)->Arg(32)->Arg(33);

// One long-block granule-channel at 44.1 kHz: 4/3 powers of 576 lines, the 22 band gains from
// their quarter-step exponents, and the band scaling.
void BM_requant_granule(benchmark::State& st) {
    const int32_t* bounds = mp3dec::kLayer3LongBounds[3];
    std::mt19937 g(5);
    std::geometric_distribution<int> mag(0.35);
    std::vector<int16_t> q(576);
    for (int16_t& v : q) v = static_cast<int16_t>((g() & 1 ? -1 : 1) * std::min(mag(g), 8206));
    std::vector<int16_t> exps(22);
    for (int16_t& e : exps) e = static_cast<int16_t>(180 + static_cast<int>(g() % 40));
    std::vector<float> x(576), gains(22);
    for (auto _ : st) {
        dsp_requant_pow43(q.data(), x.data(), 576);
        dsp_exp2_quarter(exps.data(), 210, gains.data(), 22);
        dsp_scale_bands(x.data(), gains.data(), bounds, 22);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 576);
}
BENCHMARK(BM_requant_granule);

// Planes laid out as the frame decoder keeps them (1152 floats apart), n samples per channel:
// 576 for a Layer III granule, 1152 for a Layer II frame, six channels for the extension.
void BM_interleave_i16(benchmark::State& st) {
    const int32_t c = static_cast<int32_t>(st.range(0));
    const int32_t n = static_cast<int32_t>(st.range(1));
    std::mt19937 g(9);
    std::uniform_real_distribution<float> d(-40000.0f, 40000.0f);
    std::vector<float> planes(static_cast<size_t>(c) * 1152 + 8);
    for (float& v : planes) v = d(g);
    float* base = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(planes.data()) + 31) & ~uintptr_t(31));
    std::vector<const float*> ch(static_cast<size_t>(c));
    for (int32_t i = 0; i < c; ++i) ch[static_cast<size_t>(i)] = base + 1152 * i;
    std::vector<int16_t> out(static_cast<size_t>(c) * n);
    for (auto _ : st) {
        dsp_interleave_f32_to_i16(ch.data(), c, n, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * c * n);
}
BENCHMARK(BM_interleave_i16)->Args({1, 576})->Args({2, 576})->Args({1, 1152})->Args({2, 1152})->Args({6, 1152});

// A decoder state at 48 kHz (MPEG-1) with one granule-channel of the given block kind (0 long,
// 2 short, 3 mixed).
struct Layer3Bench {
    std::vector<uint8_t> block;
    mp3dec::FrameDecoderState* s = nullptr;
    explicit Layer3Bench(int32_t kind) {
        uint32_t size = 0;
        mp3dec::DecoderStateInit(nullptr, 0, 0, &size);
        block.resize(size + 64);
        s = reinterpret_cast<mp3dec::FrameDecoderState*>((reinterpret_cast<uintptr_t>(block.data()) + 63) &
                                                         ~uintptr_t(63));
        mp3dec::DecoderStateInit(s, 0, 0, &size);
        s->header.id = 1;
        s->header.samplingIndex = 1;
        s->l3.si.windowSwitching[0] = kind != 0;
        s->l3.si.blockType[0] = kind != 0 ? 2 : 0;
        s->l3.si.mixedBlock[0] = kind == 3;
    }
};

// Layer III requantisation of one granule-channel as the decoder runs it: 4/3 powers, the
// scale-factor gains and their products, for 480 nonzero lines (Arg: block kind as above).
void BM_layer3_requant(benchmark::State& st) {
    Layer3Bench b(static_cast<int32_t>(st.range(0)));
    mp3dec::FrameDecoderState* s = b.s;
    std::mt19937 g(5);
    std::geometric_distribution<int> mag(0.35);
    for (int16_t& v : s->l3.quant[0]) v = static_cast<int16_t>((g() & 1 ? -1 : 1) * std::min(mag(g), 8206));
    for (uint16_t& v : s->l3.sfLong[0]) v = static_cast<uint16_t>(g() % 8);
    for (auto& w : s->l3.sfShort[0])
        for (uint16_t& v : w) v = static_cast<uint16_t>(g() % 8);
    s->l3.si.globalGain[0] = 170;
    for (auto _ : st) {
        s->l3.nonzero[0] = 480;
        mp3dec::Layer3Requantize(s, 0, 0);
        benchmark::DoNotOptimize(s->pcm[0]);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 576);
}
BENCHMARK(BM_layer3_requant)->Arg(0)->Arg(2);

// The Layer III stages after the Huffman decoding for one granule-channel of full-band random
// spectrum: reordering, alias reduction and the windowed inverse MDCT with overlap-add (Arg:
// block kind as above).
void BM_layer3_hybrid(benchmark::State& st) {
    Layer3Bench b(static_cast<int32_t>(st.range(0)));
    mp3dec::FrameDecoderState* s = b.s;
    std::mt19937 g(9);
    std::uniform_real_distribution<float> u(-3000.0f, 3000.0f);
    std::vector<float> spectrum(576);
    for (float& v : spectrum) v = u(g);
    for (auto _ : st) {
        std::copy(spectrum.begin(), spectrum.end(), mp3dec::Layer3Spectrum(s, 0));
        s->l3.nonzero[0] = 576;
        mp3dec::Layer3ReorderShort(s, 0, 0);
        mp3dec::Layer3AliasReduce(s, 0, 0);
        mp3dec::Layer3Imdct(s, 0, 0);
        benchmark::DoNotOptimize(s->subband[0]);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 576);
}
BENCHMARK(BM_layer3_hybrid)->Arg(0)->Arg(2)->Arg(3);

// One long-block granule-channel's Huffman decoding as the decoder runs it: 230 big-value pairs
// in three regions through one table (Arg 0), then count1 quadruples through table A up to the
// granule-channel's bits (Arg 1) or line 576, over random reservoir bits.
void BM_layer3_huffman(benchmark::State& st) {
    Layer3Bench b(0);
    mp3dec::FrameDecoderState* s = b.s;
    const std::vector<uint8_t> bits = random_bytes(kStreamBytes, 13);
    std::copy(bits.begin(), bits.end(), s->l3.reservoir);
    s->l3.reservoirFill = static_cast<int32_t>(bits.size());
    mp3dec::Layer3SideInfo& si = s->l3.si;
    si.bigValues[0] = 230;
    si.region0Count[0] = 7;
    si.region1Count[0] = 7;
    for (int32_t& t : si.tableSelect[0]) t = static_cast<int32_t>(st.range(0));
    si.count1TableSelect[0] = 0;
    si.part23Length[0] = static_cast<int32_t>(st.range(1));
    int32_t start = 0;
    for (auto _ : st) {
        start = (start + 8 * 397 + 3) % (8 * 2048);
        s->l3.part2Pos = start;
        mp3dec::Layer3Bits r = {s->l3.reservoir, start, 8 * static_cast<int32_t>(bits.size())};
        benchmark::DoNotOptimize(mp3dec::Layer3HuffmanDecode(s, &r, 0, 0));
        benchmark::DoNotOptimize(s->l3.quant[0]);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * 576);
}
BENCHMARK(BM_layer3_huffman)->Args({7, 1200})->Args({7, 1800})->Args({13, 2000})->Args({24, 2600});

}  // namespace
