// Kernels behind the vector entry points, and the kernel families that have no entry point.
// Kernels check nothing and return no status; each build holds its own copy (dsp_vA .. dsp_vD).
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/core/types.h"

// Complex elements of the dot-product family: (re, im) pairs.
struct dsp_c32 { float re, im; };
struct dsp_c64 { double re, im; };
struct dsp_ci16 { int16_t re, im; };
struct dsp_ci32 { int32_t re, im; };
struct dsp_ci64 { int64_t re, im; };

// Float kernels of builds A, B and C (build D runs its loops inside the entry points).
#define DSP_VECTOR_FLOAT_KERNELS                                                   \
    void dsp_scale_f32_kernel(float c, float* srcdst, int32_t n);                  \
    void dsp_add_const_f32_inplace_kernel(float c, float* srcdst, int32_t n);      \
    void dsp_mul_f32_inplace_kernel(const float* src, float* srcdst, int32_t n);   \
    void dsp_add_f32_kernel(const float* a, const float* b, float* dst, int32_t n); \
    void dsp_mul_f32_kernel(const float* a, const float* b, float* dst, int32_t n);

#define DSP_VECTOR_LOGIC_KERNELS_OP(op, w)                                                              \
    void dsp_##op##_const_i##w##_inplace_kernel(uint32_t c, int##w##_t* srcdst, uint32_t n);            \
    void dsp_##op##_const_i##w##_kernel(const int##w##_t* src, uint32_t c, int##w##_t* dst, uint32_t n); \
    void dsp_##op##_i##w##_inplace_kernel(const int##w##_t* src, int##w##_t* srcdst, uint32_t n);       \
    void dsp_##op##_i##w##_kernel(const int##w##_t* a, const int##w##_t* b, int##w##_t* dst, uint32_t n);
#define DSP_VECTOR_LOGIC_KERNELS(op) \
    DSP_VECTOR_LOGIC_KERNELS_OP(op, 8) DSP_VECTOR_LOGIC_KERNELS_OP(op, 16) DSP_VECTOR_LOGIC_KERNELS_OP(op, 32)

#define DSP_VECTOR_SHIFT_KERNEL(name, T)                         \
    void dsp_shift_##name##_inplace_kernel(uint32_t s, T* srcdst, uint32_t n); \
    void dsp_shift_##name##_kernel(const T* src, uint32_t s, T* dst, uint32_t n);

#define DSP_VECTOR_KERNELS                                                                          \
    /* `p` here is the written buffer's address: whether the long additions stream their stores. */ \
    bool dsp_add_f32_streams(const float* dst, int32_t n);                                          \
    void dsp_dot_f32_kernel(const float* a, const float* b, int32_t n, float* out);                 \
    void dsp_scale_i16_inplace_sf_mul_kernel(int16_t c, int16_t* srcdst, int32_t n);                \
    void dsp_scale_i16_inplace_sf_shr1_kernel(int16_t c, int16_t* srcdst, int32_t n);               \
    void dsp_scale_i16_inplace_sf_shr_kernel(int16_t c, int16_t* srcdst, int32_t n, int32_t sf);    \
    void dsp_scale_i16_inplace_sf_shl_kernel(int16_t c, int16_t* srcdst, int32_t n, int32_t k);     \
    void dsp_scale_i16_inplace_sf_sign_kernel(int16_t c, int16_t* srcdst, int32_t n);               \
    void dsp_scale_i16_sf_mul_kernel(const int16_t* src, int16_t c, int16_t* dst, int32_t n);       \
    void dsp_scale_i16_sf_shr_kernel(const int16_t* src, int16_t c, int16_t* dst, int32_t n, int32_t sf); \
    void dsp_scale_i16_sf_shl_kernel(const int16_t* src, int16_t c, int16_t* dst, int32_t n, int32_t k);  \
    void dsp_scale_i16_sf_sign_kernel(const int16_t* src, int16_t c, int16_t* dst, int32_t n);      \
    void dsp_add_i16_sf_add_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);    \
    void dsp_add_i16_sf_shr1_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);   \
    void dsp_add_i16_sf_shr_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n, int32_t sf); \
    void dsp_add_i16_sf_shl_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n, int32_t k);  \
    void dsp_add_i16_sf_sign_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);   \
    DSP_VECTOR_LOGIC_KERNELS(and) DSP_VECTOR_LOGIC_KERNELS(or) DSP_VECTOR_LOGIC_KERNELS(xor)        \
    DSP_VECTOR_SHIFT_KERNEL(left_i8, int8_t) DSP_VECTOR_SHIFT_KERNEL(left_i16, int16_t)             \
    DSP_VECTOR_SHIFT_KERNEL(left_i32, int32_t) DSP_VECTOR_SHIFT_KERNEL(right_u8, uint8_t)           \
    DSP_VECTOR_SHIFT_KERNEL(right_u16, uint16_t) DSP_VECTOR_SHIFT_KERNEL(right_i16, int16_t)        \
    DSP_VECTOR_SHIFT_KERNEL(right_i32, int32_t)

namespace dsp_vA {
DSP_VECTOR_KERNELS
DSP_VECTOR_FLOAT_KERNELS

// Further dot products, build A only, with no entry point. `n` >= 1; the scaled forms multiply the
// sum by *scale, then round to nearest (ties to even) and saturate to 32 bits.
void dsp_dot_f32_f64_kernel(const float* a, const float* b, int64_t n, double* out);
void dsp_dot_f32_c32_c64_kernel(const float* a, const dsp_c32* b, int64_t n, dsp_c64* out);
void dsp_dot_c32_c64_kernel(const dsp_c32* a, const dsp_c32* b, int64_t n, dsp_c64* out);
void dsp_dot_f32_c32_kernel(const float* a, const dsp_c32* b, int64_t n, dsp_c32* out);
void dsp_dot_c32_kernel(const dsp_c32* a, const dsp_c32* b, int64_t n, dsp_c32* out);
void dsp_dot_f64_kernel(const double* a, const double* b, int64_t n, double* out);
void dsp_dot_f64_c64_kernel(const double* a, const dsp_c64* b, int64_t n, dsp_c64* out);
void dsp_dot_c64_kernel(const dsp_c64* a, const dsp_c64* b, int64_t n, dsp_c64* out);
void dsp_dot_i32_scaled_kernel(const int32_t* a, const int32_t* b, int64_t n, int32_t* out, const double* scale);
void dsp_dot_i32_ci32_scaled_kernel(const int32_t* a, const dsp_ci32* b, int64_t n, dsp_ci32* out,
                                    const double* scale);
void dsp_dot_ci32_scaled_kernel(const dsp_ci32* a, const dsp_ci32* b, int64_t n, dsp_ci32* out,
                                const double* scale);
void dsp_dot_i16_i32_scaled_kernel(const int16_t* a, const int32_t* b, int64_t n, int32_t* out,
                                   const double* scale);
void dsp_dot_i16_i64_kernel(const int16_t* a, const int16_t* b, int64_t n, int64_t* out);
void dsp_dot_i16_ci16_ci64_kernel(const int16_t* a, const dsp_ci16* b, int64_t n, dsp_ci64* out);
void dsp_dot_ci16_ci64_kernel(const dsp_ci16* a, const dsp_ci16* b, int64_t n, dsp_ci64* out);
void dsp_dot_i16_i64_unaligned_kernel(const int16_t* a, const int16_t* b, int64_t n, int64_t* out);
}  // namespace dsp_vA

namespace dsp_vB {
DSP_VECTOR_KERNELS
DSP_VECTOR_FLOAT_KERNELS
// Build B's own zero fill for the shift's counts above 31: the checks of the 32-bit zero primitive.
dsp_status dsp_shift_zero_i32(int32_t* dst, int32_t n);
}  // namespace dsp_vB

namespace dsp_vC {
DSP_VECTOR_KERNELS
DSP_VECTOR_FLOAT_KERNELS
}  // namespace dsp_vC

namespace dsp_vD {
DSP_VECTOR_KERNELS
}  // namespace dsp_vD

#undef DSP_VECTOR_FLOAT_KERNELS
#undef DSP_VECTOR_LOGIC_KERNELS_OP
#undef DSP_VECTOR_LOGIC_KERNELS
#undef DSP_VECTOR_SHIFT_KERNEL
#undef DSP_VECTOR_KERNELS
