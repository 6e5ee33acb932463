// The FFT engine's own routines: table builders, permutations and kernels. Each build has its own
// members (namespace DSP_NS); none of them checks its arguments. No include guard: a program may
// declare several builds' members by including this once per value of DSP_NS.

#include <cstddef>
#include <cstdint>

#include "primitives/core/builds.h"
#include "primitives/fft/fft_spec.h"

// The quarter-wave sine table of order 10, shared by every build (read-only data).
extern const float dsp_fft_sine_table[257];

namespace DSP_NS {

// Rounds an address up to the next multiple of 32.
inline uint8_t* fft_align32(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
}

// Sizes of a large order without the top level's permutation tables (no status).
void dsp_fft_large_sizes(int32_t order, uint32_t* spec_size, uint32_t* init_size, uint32_t* work_size);

// Table builders: each returns the address just past its table, rounded up to 32 bytes.
uint8_t* dsp_fft_make_sine_table(int32_t order, float* table);
uint8_t* dsp_fft_make_twiddles(int32_t order, const float* sine, int32_t sine_order, float* table);
uint8_t* dsp_fft_init_large(dsp_fft_spec* spec, int32_t order, const float* sine, int32_t sine_order, uint8_t* area,
                            uint8_t* init_next);
uint8_t* dsp_fft_init_level(dsp_fft_spec* spec, int32_t order, const float* sine, int32_t sine_order, int32_t level,
                            uint8_t* area, uint8_t* init_next);
uint8_t* dsp_fft_make_bitrev_table(int32_t order, uint32_t* table);
uint8_t* dsp_fft_make_bitrev_pairs(int32_t order, uint32_t* table);
uint8_t* dsp_fft_make_block_bitrev(int32_t order, int32_t k, uint32_t* table);

// Bit-reversal permutations (n elements, n a power of two; tables of order log2 n).
void dsp_bitrev_c32_inplace(float* data, int64_t n, const uint32_t* table);
void dsp_bitrev_c32(const float* src, float* dst, int64_t n, const uint32_t* table);
void dsp_bitrev_block_inplace(float* data, int64_t n, const uint32_t* pairs);
void dsp_bitrev_index4_inplace(void* data, int64_t n, const uint32_t* table);
void dsp_bitrev_index4(const void* src, void* dst, int64_t n, const uint32_t* table);
void dsp_bitrev_index8_inplace(void* data, int64_t n, const uint32_t* table);
void dsp_bitrev_index8(const void* src, void* dst, int64_t n, const uint32_t* table);
void dsp_bitrev_index16_inplace(void* data, int64_t n, const uint32_t* table);
void dsp_bitrev_index16(const void* src, void* dst, int64_t n, const uint32_t* table);
void dsp_bitrev_pairs4_inplace(void* data, int64_t n, const uint32_t* pairs);
void dsp_bitrev_pairs4_inplace_alt(void* data, int64_t n, const uint32_t* pairs);
void dsp_bitrev_pairs8_inplace(void* data, int64_t n, const uint32_t* pairs);
void dsp_bitrev_pairs8_inplace_alt(void* data, int64_t n, const uint32_t* pairs);
void dsp_bitrev_pairs16_inplace(void* data, int64_t n, const uint32_t* pairs);
void dsp_bitrev_pairs4(const void* src, void* dst, int64_t n, const uint32_t* pairs);
void dsp_bitrev_pairs8(const void* src, void* dst, int64_t n, const uint32_t* pairs);

// Unrolled kernels of the small orders.
typedef void (*fft_small_kernel)(const float* src, float* dst);
typedef void (*fft_small_kernel_scaled)(const float* src, float* dst, float scale);
struct fft_kernel_table_t {
    fft_small_kernel plain[7];
    fft_small_kernel_scaled scaled[7];
};
extern const fft_kernel_table_t dsp_fft_kernel_table;

// Radix kernels. N is the number of complex values; the tables belong to order log2 N; the work
// buffer holds 8N bytes and is 16-byte aligned. Output form 1: interleaved, else quad-split.
void dsp_fft_radix_fwd(const float* src, float* dst, uint64_t n, const float* twiddles, const uint32_t* bitrev,
                       uint8_t* work);
void dsp_fft_radix_inv(const float* src, float* dst, uint64_t n, const float* twiddles, const uint32_t* bitrev,
                       uint8_t* work);
void dsp_fft_radix_fwd_inplace(float* data, uint64_t n, const float* twiddles, uint8_t* work, int32_t form);
void dsp_fft_radix_inv_inplace(float* data, uint64_t n, const float* twiddles, uint8_t* work, int32_t form);
void dsp_fft_split_radix_fwd(const float* src_re, const float* src_im, float* dst_re, float* dst_im, int32_t n,
                             const float* twiddles, const uint32_t* bitrev, uint8_t* work);
void dsp_fft_split_radix_inv(const float* src_re, const float* src_im, float* dst_re, float* dst_im, int32_t n,
                             const float* twiddles, const uint32_t* bitrev, uint8_t* work);
void dsp_fft_split_radix_fwd_inplace(float* re, float* im, uint64_t n, const float* twiddles, uint8_t* work);
void dsp_fft_split_radix_inv_inplace(float* re, float* im, uint64_t n, const float* twiddles, uint8_t* work);

// Large orders: the four-step driver, its block moves and column passes (block layout: quad-split,
// build D octet-split). Strides and spans count complex values.
void dsp_fft_blocked_fwd(const dsp_fft_spec* spec, const float* src, float* dst, int32_t order, uint8_t* work);
void dsp_fft_blocked_step(const dsp_fft_spec* spec, float* data, int32_t order, int32_t level, uint8_t* work);
void dsp_fft_block_gather(const float* src, float* dst, int32_t stride, int32_t rows, int32_t cols);
void dsp_fft_block_scatter(float* dst, const float* src, int32_t stride, int32_t rows, int32_t cols,
                           int32_t reinterleave);
// Two-array block moves: builds A to C only.
void dsp_fft_block_split_gather(const float* re, const float* im, float* dst, int32_t stride, int32_t rows,
                                int32_t cols);
void dsp_fft_block_split_scatter(float* re, float* im, const float* src, int32_t stride, int32_t rows, int32_t cols);
void dsp_fft_column_radix8(float* data, float* unused, int32_t s, int32_t groups, const float* twiddles);
void dsp_fft_column_radix4(float* data, float* unused, int32_t s, int32_t groups, const float* twiddles);
// Radix-2 passes from span s up to n on interleaved data; twiddles: e^(-2 pi i j / n), j < n/4.
int32_t dsp_fft_scalar_passes(float* data, int32_t n, int32_t s, const float* twiddles, const void* unused,
                              int32_t width);

// Builds B and C only: an 8m-point transform as eight m-point transforms and one combining radix-8 pass. decim8 writes
// the transforms of x[8j + q], q = 0..3, as four quad-split quarters of m values.
void dsp_fft_decim8_fwd(const float* src, float* dst, uint64_t m, const float* twiddles, const uint32_t* bitrev,
                        uint8_t* work);
void dsp_fft_decim8_inv(const float* src, float* dst, uint64_t m, const float* twiddles, const uint32_t* bitrev,
                        uint8_t* work);
void dsp_fft_split_decim8_fwd(const float* re, const float* im, float* dst, uint64_t m, const float* twiddles,
                              const uint32_t* bitrev);
void dsp_fft_split_decim8_inv(const float* re, const float* im, float* dst, uint64_t m, const float* twiddles,
                              const uint32_t* bitrev);
void dsp_fft_combine8_fwd(const float* src, float* dst, uint64_t stride, int64_t count, const float* sub);
void dsp_fft_combine8_inv(const float* src, float* dst, uint64_t stride, int64_t count, const float* sub);
void dsp_fft_split_combine8_fwd(const float* src, float* re, float* im, uint64_t stride, int32_t count,
                                const float* sub);
void dsp_fft_split_combine8_inv(const float* src, float* re, float* im, uint64_t stride, int32_t count,
                                const float* sub);

}  // namespace DSP_NS
