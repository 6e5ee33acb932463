// The FFT engine's own routines of all four builds, gathered per build for the kernel tests.
#pragma once

#include "fft_test_support.h"

// Collects the same set of FFT routines from four builds into one list of function tables, so a
// test written once can run on each. The internal header is included four times, with DSP_NS
// naming a different namespace each time, and must therefore declare its contents anew on every
// inclusion. FFT_KERNELS turns one namespace into a Kernels entry and kernel_builds returns the
// four. KernelTables then uses an entry's own builders to lay out the tables its kernels read.
#define DSP_NS dsp_vA
#include "primitives/fft/fft_internal.h"
#undef DSP_NS
#define DSP_NS dsp_vB
#include "primitives/fft/fft_internal.h"
#undef DSP_NS
#define DSP_NS dsp_vC
#include "primitives/fft/fft_internal.h"
#undef DSP_NS
#define DSP_NS dsp_vD
#include "primitives/fft/fft_internal.h"
#undef DSP_NS

namespace fft_test {

using permuting_fn = void (*)(const float*, float*, uint64_t, const float*, const uint32_t*, uint8_t*);
using inplace_fn = void (*)(float*, uint64_t, const float*, uint8_t*, int32_t);
using split_permuting_fn = void (*)(const float*, const float*, float*, float*, int32_t, const float*,
                                    const uint32_t*, uint8_t*);
using split_inplace_fn = void (*)(float*, float*, uint64_t, const float*, uint8_t*);
using column_fn = void (*)(float*, float*, int32_t, int32_t, const float*);

struct Kernels {
    char name;
    // Kept as a function, so building the list asks nothing of the processor; it has to be called
    // before the entry's kernels are used.
    bool (*runs)();
    int lanes;        // values per block of the in-flight layout
    int min_order;    // smallest order of the permuting kernels
    int min_inplace;  // smallest order of the in-place kernels
    int max_order;    // largest order the build's kernels serve
    uint8_t* (*make_sine)(int32_t, float*);
    uint8_t* (*make_twiddles)(int32_t, const float*, int32_t, float*);
    uint8_t* (*make_bitrev)(int32_t, uint32_t*);
    permuting_fn fwd, inv;
    inplace_fn fwd_inplace, inv_inplace;
    split_permuting_fn split_fwd, split_inv;
    split_inplace_fn split_fwd_inplace, split_inv_inplace;
    void (*gather)(const float*, float*, int32_t, int32_t, int32_t);
    void (*scatter)(float*, const float*, int32_t, int32_t, int32_t, int32_t);
    column_fn column4, column8;
};

// Initialisation is by position, so the order must match the fields of Kernels. Forward and
// inverse routines share a type, and swapping them would still compile.
#define FFT_KERNELS(L, ns, runs, lanes, lo, lo_inplace, hi)                                                     \
    Kernels {                                                                                                   \
        L, runs, lanes, lo, lo_inplace, hi, ns::dsp_fft_make_sine_table, ns::dsp_fft_make_twiddles,            \
            ns::dsp_fft_make_bitrev_table, ns::dsp_fft_radix_fwd, ns::dsp_fft_radix_inv,                       \
            ns::dsp_fft_radix_fwd_inplace, ns::dsp_fft_radix_inv_inplace, ns::dsp_fft_split_radix_fwd,          \
            ns::dsp_fft_split_radix_inv, ns::dsp_fft_split_radix_fwd_inplace, ns::dsp_fft_split_radix_inv_inplace, \
            ns::dsp_fft_block_gather, ns::dsp_fft_block_scatter, ns::dsp_fft_column_radix4, ns::dsp_fft_column_radix8 \
    }
inline const std::vector<Kernels>& kernel_builds() {
    static const std::vector<Kernels> all = {
        FFT_KERNELS('A', dsp_vA, always, 4, 3, 6, 16),
        FFT_KERNELS('B', dsp_vB, has_ssse3, 4, 3, 6, 17),
        FFT_KERNELS('C', dsp_vC, has_sse41, 4, 3, 6, 17),
        FFT_KERNELS('D', dsp_vD, has_avx, 8, 6, 12, 18),
    };
    return all;
}
#undef FFT_KERNELS

inline std::string kernels_name(const testing::TestParamInfo<Kernels>& info) { return std::string(1, info.param.name); }

inline uint8_t* align32(uint8_t* p) {
    // Adds 31 and clears the low five bits: 0x1001 becomes 0x1020, and 0x1020 stays. Buffers need
    // up to 31 spare bytes for this.
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
}

// The bit-reversal and twiddle tables of one order, laid out by one build's builders, and a
// 32-byte-aligned work buffer of 8N bytes.
struct KernelTables {
    std::vector<uint8_t> buf, sine, work_buf;
    // Both pointers lead into buf and own nothing.
    uint32_t* bitrev;
    float* twiddles;
    KernelTables(const Kernels& k, int order)
        : buf((size_t(12) << order) + 256), sine((size_t(4) << order) + 64), work_buf((size_t(8) << order) + 32) {
        bitrev = reinterpret_cast<uint32_t*>(align32(buf.data()));
        // The bit-reversal builder must run first: the address it returns is where the twiddles
        // begin.
        twiddles = reinterpret_cast<float*>(k.make_bitrev(order, bitrev));
        const float* s = dsp_fft_sine_table;
        // The order of the sine table passed on. The shared table serves up to order 10; above
        // that a larger one is built and q follows it.
        int q = 10;
        if (order > 10) {
            float* t = reinterpret_cast<float*>(align32(sine.data()));
            k.make_sine(order, t);
            s = t, q = order;
        }
        k.make_twiddles(order, s, q, twiddles);
    }
    uint8_t* work() { return align32(work_buf.data()); }
};

}  // namespace fft_test
