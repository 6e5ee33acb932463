// Per-build constants of the FFT engine: order ranges, split tables and pass plans. Every build
// lays out and reads its own records; these numbers are part of the size interface.
#pragma once

#include <cstdint>

namespace DSP_NS {

struct fft_build_params {
    int small_max;        // largest order of the unrolled kernels
    int radix_max;        // largest order of the radix kernel with the permutation folded in
    int permute_order;    // order run as permutation + in-place kernel, or -1
    int row_limit;        // largest (row) order done by a radix kernel
    int block_from;       // order from which the record holds a block-index table
    int block_k;          // block order of that table
    int32_t large_work_min;
    int lanes_late;       // twiddle lanes per group after the pass at span 4
};

#if defined(DSP_VARIANT_A)
constexpr fft_build_params fft_build = {5, 15, 16, 16, 20, 6, 65536, 4};
constexpr int8_t dsp_fft_split_levels[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         4, 4, 4, 4, 6, 8, 8, 8, 8, 8, 8, 8};
constexpr int8_t dsp_fft_split_width[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        9, 10, 10, 10, 13, 15, 15, 15, 15, 15, 15, 15};
#elif defined(DSP_VARIANT_B)
constexpr fft_build_params fft_build = {5, 14, 15, 15, 17, 5, 16384, 4};
constexpr int8_t dsp_fft_split_levels[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         4, 4, 4, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr int8_t dsp_fft_split_width[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        10, 10, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
#elif defined(DSP_VARIANT_C)
constexpr fft_build_params fft_build = {5, 17, -1, 17, 19, 6, 65536, 4};
constexpr int8_t dsp_fft_split_levels[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr int8_t dsp_fft_split_width[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        10, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
#elif defined(DSP_VARIANT_D)
constexpr fft_build_params fft_build = {6, 18, -1, 18, 19, 6, 65536, 8};
constexpr int8_t dsp_fft_split_levels[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         4, 4, 4, 4, 8, 8, 8, 8, 8, 8};
constexpr int8_t dsp_fft_split_width[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        10, 10, 10, 10, 14, 14, 14, 14, 14, 14};
#else
#error "compile the FFT engine through naxo_add_variant_sources"
#endif

// Lane-group width of the twiddle sub-table of a pass that starts at span s.
constexpr int fft_twiddle_lanes(int64_t span) { return span <= 4 ? 4 : fft_build.lanes_late; }

// Radices of the twiddled passes of order n (the untwiddled radix-4 first pass not listed).
// Returns the number of passes written to radix[].
inline int fft_pass_plan(int n, int radix[16]) {
    int count = 0;
    int lg = 2;
#if defined(DSP_VARIANT_B) || defined(DSP_VARIANT_C)
    const int first4 = (n - 2) % 3 == 1 ? 2 : (n - 2) % 3 == 2 ? 1 : 0;
#endif
    while (lg < n) {
        int rem = n - lg;
        bool r8;
#if defined(DSP_VARIANT_A)
        r8 = rem == 3 || (rem >= 5 && lg >= 3) || (lg == 2 && (n == 7 || n == 10 || n == 11 || n == 13 || n == 14));
#elif defined(DSP_VARIANT_D)
        r8 = rem == 3 || (rem > 4 && lg > 2 && n < 12) || (lg == 4 && (n & 1));
#else
        r8 = count >= first4;
#endif
        if (rem < 3) r8 = false;
        radix[count++] = r8 ? 8 : 4;
        lg += r8 ? 3 : 2;
    }
    return count;
}

}  // namespace DSP_NS
