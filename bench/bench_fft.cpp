// The complex FFT (build A through the entry point) and the power-of-two inverse MDCT built on it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "primitives/dsp.h"

namespace {

std::vector<float> random_floats(size_t n) {
    std::mt19937 g(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(g);
    return v;
}

void BM_fft_forward(benchmark::State& st) {
    const int32_t order = static_cast<int32_t>(st.range(0));
    uint32_t spec_size, init_size, work_size;
    dsp_fft_get_size(order, 8, 0, &spec_size, &init_size, &work_size);
    std::vector<uint8_t> spec_buf(spec_size), init_buf(init_size + 1), work(work_size + 1);
    dsp_fft_spec* spec;
    dsp_fft_init(&spec, order, 8, 0, spec_buf.data(), init_buf.data());
    std::vector<float> data = random_floats(size_t(2) << order);
    for (auto _ : st) {
        dsp_fft_forward(data.data(), data.data(), spec, work.data());
        benchmark::DoNotOptimize(data.data());
    }
    st.SetItemsProcessed(st.iterations() * (int64_t(1) << order));
}
BENCHMARK(BM_fft_forward)->Arg(5)->Arg(6)->Arg(10)->Arg(12)->Arg(15)->Arg(16)->Arg(18);

void BM_imdct_pow2(benchmark::State& st) {
    const int32_t n = static_cast<int32_t>(st.range(0));
    uint32_t spec_size, init_size, work_size;
    dsp_imdct_get_size(n, &spec_size, &init_size, &work_size);
    std::vector<uint8_t> spec_buf(spec_size), init_buf(init_size + 1), work(work_size);
    dsp_imdct_spec* spec;
    dsp_imdct_init(&spec, n, spec_buf.data(), init_buf.data());
    std::vector<float> in = random_floats(n / 2), out(n);
    for (auto _ : st) {
        dsp_imdct(in.data(), out.data(), spec, work.data());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_imdct_pow2)->Arg(256)->Arg(4096);

}  // namespace
