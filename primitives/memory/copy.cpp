// Copy, zero and fill entry points of one build. Copies behave as moves when the ranges overlap:
// the frame decoder compacts its reservoir and the engine its carry-over with overlapping copies.
#include "primitives/memory/kernels.h"

namespace DSP_NS {

// Typed copy, zero and fill entry points check their arguments, turn the element count into bytes
// where the kernel wants bytes, and pass the work to a kernel. Null pointers are reported before a
// bad count, and a count below 1 is an error, not an empty operation. Build D switches to
// streaming kernels above a size threshold.
std::atomic<uint32_t> mem::streamed_blocks{0};

namespace {

// Byte counts are widened to size_t so that large element counts cannot wrap.
inline size_t bytes_of(int32_t n, size_t elem) { return static_cast<size_t>(n) * elem; }

// Overlap is tested first, so even a large overlapping copy goes to the move kernel and never to
// the streaming one.
void copy_bytes(const void* src, void* dst, size_t b) {
    if (mem::ranges_overlap(src, dst, b)) {
        mem::dsp_move_kernel(src, dst, b);
        return;
    }
#if DSP_VARIANT_D
    if (b > mem::kCopyStreamFrom) {
        mem::dsp_copy_stream_kernel(src, dst, b);
        return;
    }
#endif
    mem::dsp_copy_kernel(src, dst, b);
}

void zero_bytes(void* dst, size_t b) {
#if DSP_VARIANT_D
    if (b > mem::kZeroStreamFrom) {
        mem::dsp_zero_fill_stream_kernel(dst, b);
        return;
    }
#endif
    mem::dsp_zero_fill_kernel(dst, b);
}

template <typename T>
dsp_status copy_n(const T* src, T* dst, int32_t n) {
    if (!src || !dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    copy_bytes(src, dst, bytes_of(n, sizeof(T)));
    return dsp_ok;
}

// Clearing bytes suits every element type used here, as an all-zero float is +0.
template <typename T>
dsp_status zero_n(T* dst, int32_t n) {
    if (!dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    zero_bytes(dst, bytes_of(n, sizeof(T)));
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
// Same checks as zero_n, but bound to the s3 kernel.
dsp_status dsp_zero_f32_s3(float* dst, int32_t n) {
    if (!dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    mem::dsp_zero_fill_kernel_s3(dst, bytes_of(n, 4));
    return dsp_ok;
}
#endif

// The value is taken as a raw 32-bit pattern.
dsp_status dsp_set_i32(uint32_t value, int32_t* dst, int32_t n) {
    if (!dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
#if DSP_VARIANT_D
    // The threshold is in bytes but the kernels take an element count; passing bytes would write
    // four times too far.
    if (bytes_of(n, 4) > mem::kFillStreamFrom)
        mem::dsp_fill32_stream_kernel(value, dst, size_t(n));
    else
        mem::dsp_fill32_kernel(value, dst, size_t(n));
#else
    mem::dsp_fill32_value(value, dst, size_t(n));
#endif
    return dsp_ok;
}

}  // namespace DSP_NS
