// The complex FFT (through the entry point, and each build's own forward transform) and the
// power-of-two inverse MDCT built on it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "primitives/core/builds.h"
#include "primitives/dsp.h"

namespace {

// The fixed seed gives every run and every build the same input, so their timings can be compared.
std::vector<float> random_floats(size_t n) {
    std::mt19937 g(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(g);
    return v;
}

// The argument is the base-2 logarithm of the transform length. Sizing, initialisation and input
// generation stay outside the timed loop, so only the transform is measured.
void BM_fft_forward(benchmark::State& st) {
    const int32_t order = static_cast<int32_t>(st.range(0));
    uint32_t spec_size, init_size, work_size;
    dsp_fft_get_size(order, 8, 0, &spec_size, &init_size, &work_size);
    // The extra byte keeps data() pointing at real storage when a reported size is zero.
    std::vector<uint8_t> spec_buf(spec_size), init_buf(init_size + 1), work(work_size + 1);
    dsp_fft_spec* spec;
    dsp_fft_init(&spec, order, 8, 0, spec_buf.data(), init_buf.data());
    // Two floats, real and imaginary, per point: order 10 gives 2 << 10 = 2048 floats for 1024
    // points.
    std::vector<float> data = random_floats(size_t(2) << order);
    for (auto _ : st) {
        dsp_fft_forward(data.data(), data.data(), spec, work.data());
        benchmark::DoNotOptimize(data.data());
    }
    // Counts complex points, not floats, so the reported rate can be compared between orders.
    st.SetItemsProcessed(st.iterations() * (int64_t(1) << order));
}
BENCHMARK(BM_fft_forward)->Arg(5)->Arg(6)->Arg(10)->Arg(12)->Arg(15)->Arg(16)->Arg(18);

// One build's forward transform, in place, with its own record (skipped where the processor
// cannot run the build).
struct FftBuild {
    bool (*runs)();
    // These three must come from the same build, since forward reads the record that init made.
    dsp_status (*get_size)(int32_t, int32_t, int32_t, uint32_t*, uint32_t*, uint32_t*);
    dsp_status (*init)(dsp_fft_spec**, int32_t, int32_t, uint32_t, uint8_t*, uint8_t*);
    dsp_status (*forward)(const float*, float*, const dsp_fft_spec*, uint8_t*);
};

bool any_cpu() { return true; }
bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
bool has_sse41() { return __builtin_cpu_supports("sse4.1"); }
bool has_avx() { return __builtin_cpu_supports("avx"); }

void BM_fft_build(benchmark::State& st, FftBuild b) {
    if (!b.runs()) {
        // SkipWithError does not leave the function; the return keeps the calls below from
        // entering a build the processor cannot run.
        st.SkipWithError("this processor cannot run the build");
        return;
    }
    const int32_t order = static_cast<int32_t>(st.range(0));
    uint32_t spec_size, init_size, work_size;
    b.get_size(order, 8, 0, &spec_size, &init_size, &work_size);
    std::vector<uint8_t> spec_buf(spec_size), init_buf(init_size + 1), work(work_size + 1);
    dsp_fft_spec* spec;
    b.init(&spec, order, 8, 0, spec_buf.data(), init_buf.data());
    // At the largest order registered below, 22, this is 8388608 floats, or 32 MiB, so the big
    // sizes measure memory traffic as well as arithmetic.
    std::vector<float> data = random_floats(size_t(2) << order);
    for (auto _ : st) {
        b.forward(data.data(), data.data(), spec, work.data());
        benchmark::DoNotOptimize(data.data());
    }
    st.SetItemsProcessed(st.iterations() * (int64_t(1) << order));
}

// Takes all three functions from one namespace, so a row cannot mix builds. The commas inside the
// braces are harmless because BENCHMARK_CAPTURE accepts a variable number of arguments. A row
// shows up as, for example, BM_fft_build/A/6.
#define FFT_BUILD_BENCH(name, ns, runs)                                                                \
    BENCHMARK_CAPTURE(BM_fft_build, name, FftBuild{runs, ns::dsp_fft_get_size, ns::dsp_fft_init, ns::dsp_fft_forward}) \
        ->Arg(6)->Arg(10)->Arg(12)->Arg(14)->Arg(16)->Arg(18)->Arg(20)->Arg(22)
FFT_BUILD_BENCH(A, dsp_vA, any_cpu);
FFT_BUILD_BENCH(B, dsp_vB, has_ssse3);
FFT_BUILD_BENCH(C, dsp_vC, has_sse41);
FFT_BUILD_BENCH(D, dsp_vD, has_avx);
#undef FFT_BUILD_BENCH

void BM_imdct_pow2(benchmark::State& st) {
    const int32_t n = static_cast<int32_t>(st.range(0));
    uint32_t spec_size, init_size, work_size;
    dsp_imdct_get_size(n, &spec_size, &init_size, &work_size);
    std::vector<uint8_t> spec_buf(spec_size), init_buf(init_size + 1), work(work_size);
    dsp_imdct_spec* spec;
    dsp_imdct_init(&spec, n, spec_buf.data(), init_buf.data());
    // The inverse transform doubles the length: for n = 256, 128 coefficients become 256 output
    // samples.
    std::vector<float> in = random_floats(n / 2), out(n);
    for (auto _ : st) {
        dsp_imdct(in.data(), out.data(), spec, work.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the n output samples, not the n / 2 coefficients read.
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_imdct_pow2)->Arg(256)->Arg(4096);

}  // namespace
