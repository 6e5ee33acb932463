// Copy, zero and fill entry points of one build.
#include <cstring>

#include "primitives/core/builds.h"

namespace DSP_NS {

namespace {

// Byte counts are widened to 64 bits so that large element counts cannot wrap.
inline size_t bytes_of(int32_t n, size_t elem) { return static_cast<size_t>(n) * elem; }

template <typename T>
dsp_status copy_n(const T* src, T* dst, int32_t n) {
    if (!src || !dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    std::memmove(dst, src, bytes_of(n, sizeof(T)));
    return dsp_ok;
}

template <typename T>
dsp_status zero_n(T* dst, int32_t n) {
    if (!dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    std::memset(dst, 0, bytes_of(n, sizeof(T)));
    return dsp_ok;
}

}  // namespace

dsp_status dsp_copy_bytes(const uint8_t* src, uint8_t* dst, int32_t n) { return copy_n(src, dst, n); }
dsp_status dsp_copy_i16(const int16_t* src, int16_t* dst, int32_t n) { return copy_n(src, dst, n); }
dsp_status dsp_copy_i32(const int32_t* src, int32_t* dst, int32_t n) { return copy_n(src, dst, n); }
dsp_status dsp_copy_f32(const float* src, float* dst, int32_t n) { return copy_n(src, dst, n); }

dsp_status dsp_zero_bytes(uint8_t* dst, int32_t n) { return zero_n(dst, n); }
dsp_status dsp_zero_i16(int16_t* dst, int32_t n) { return zero_n(dst, n); }
dsp_status dsp_zero_i32(int32_t* dst, int32_t n) { return zero_n(dst, n); }
dsp_status dsp_zero_f32(float* dst, int32_t n) { return zero_n(dst, n); }
#if DSP_VARIANT_B
dsp_status dsp_zero_f32_s3(float* dst, int32_t n) { return zero_n(dst, n); }
#endif

dsp_status dsp_set_i32(uint32_t value, int32_t* dst, int32_t n) {
    if (!dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    for (int32_t i = 0; i < n; ++i) std::memcpy(dst + i, &value, 4);
    return dsp_ok;
}

}  // namespace DSP_NS
