// Hot paths of the Layer III and Layer I/II synthesis: one polyphase filter slot and one
// 36-point inverse MDCT per iteration, through the entry points the decoder calls.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "primitives/dsp.h"

namespace {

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

void BM_imdct(benchmark::State& st) {
    const int32_t n = static_cast<int32_t>(st.range(0));
    uint32_t spec_size, init_size, work_size;
    dsp_imdct_get_size(n, &spec_size, &init_size, &work_size);
    std::vector<uint8_t> spec_buf(spec_size), work(work_size);
    dsp_imdct_spec* spec;
    dsp_imdct_init(&spec, n, spec_buf.data(), nullptr);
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

}  // namespace
