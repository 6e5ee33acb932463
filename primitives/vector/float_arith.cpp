// Element-wise float arithmetic: one IEEE multiplication or addition per element, in index order,
// under the caller's floating-point environment.
#include "primitives/core/builds.h"
#include "primitives/vector/kernels.h"
#include "primitives/vector/simd.h"

namespace DSP_NS {

namespace {

using simd::addr;
using simd::ld;
using simd::st;

// Applies one multiplication or addition per element to float vectors, against a constant or a
// second vector, in place or into a destination. Entry points reject null pointers and sizes below
// 1, then call a kernel or, in build D, a templated loop; nothing below them checks again. Each
// loop takes a scalar head up to an alignment boundary of the written buffer, vector steps, and a
// scalar tail. Short vectors run wholly one by one, and a destination not on a 4-byte address
// never gets the aligned steps. The operation is a type with a scalar `f` and a vector `v`, so
// head, body and tail agree on it.
struct Mul {
    static float f(float x, float y) { return x * y; }
    static __m128 v(__m128 x, __m128 y) { return _mm_mul_ps(x, y); }
#if DSP_VARIANT_D
    static __m256 v(__m256 x, __m256 y) { return _mm256_mul_ps(x, y); }
#endif
};
struct Add {
    static float f(float x, float y) { return x + y; }
    static __m128 v(__m128 x, __m128 y) { return _mm_add_ps(x, y); }
#if DSP_VARIANT_D
    static __m256 v(__m256 x, __m256 y) { return _mm256_add_ps(x, y); }
#endif
};

// x[i] = x[i] op y[i] for i in [i0, i1); y == nullptr means the constant c.
template <typename Op>
inline void scalar_run(const float* a, const float* b, float c, float* dst, size_t i0, size_t i1) {
    // Element i is read before it is written, so dst may be the same buffer as a or b.
    for (size_t i = i0; i < i1; ++i) st<float>(dst, i, Op::f(ld<float>(a, i), b ? ld<float>(b, i) : c));
}

// The aligned forms fault on an address that is not a multiple of 16, so callers pass true only
// after peeling or testing the pointer.
template <bool Aligned>
inline __m128 vload(const float* p) {
    return Aligned ? _mm_load_ps(p) : _mm_loadu_ps(p);
}
template <bool Aligned>
inline void vstore(float* p, __m128 v) {
    if (Aligned) _mm_store_ps(p, v); else _mm_storeu_ps(p, v);
}

#if !DSP_VARIANT_D

// Steps of 8 over [i, i + len) of the in-place constant forms. Hint: prefetchnta this many bytes ahead.
template <typename Op, bool Aligned>
void const_steps(float c, float* p, size_t i, size_t len, int hint) {
    const __m128 vc = _mm_set1_ps(c);
    for (size_t end = i + len; i < end; i += 8) {
        // The offset is added after the cast to char, so it counts bytes, not floats. A hint of 0
        // matches neither test and prefetches nothing; reaching past the end is harmless because a
        // prefetch does not fault.
        if (hint == 64) _mm_prefetch(reinterpret_cast<const char*>(p + i) + 64, _MM_HINT_NTA);
        if (hint == 32) _mm_prefetch(reinterpret_cast<const char*>(p + i) + 32, _MM_HINT_NTA);
        __m128 x0 = vload<Aligned>(p + i), x1 = vload<Aligned>(p + i + 4);
        vstore<Aligned>(p + i, Op::v(x0, vc));
        vstore<Aligned>(p + i + 4, Op::v(x1, vc));
    }
}

// The in-place constant kernels: long blocks (above 0x40000 elements in steps) prefetch non-temporally.
template <typename Op, int HintAhead>
void const_kernel(float c, float* p, int32_t n_) {
    const size_t n = static_cast<size_t>(n_);
    // The head takes at most 3 elements and a step takes 8, so from 11 elements on at least one
    // vector step is certain.
    if (n < 11) return scalar_run<Op>(p, nullptr, c, p, 0, n);
    // No whole number of floats leads from such an address to a 16-byte boundary, so there is no
    // head and the steps start at 0 with unaligned access.
    if (addr(p) % 4 != 0) {
        const size_t len = n - n % 8;
        const_steps<Op, false>(c, p, 0, len, len > 0x40000 ? HintAhead : 0);
        return scalar_run<Op>(p, nullptr, c, p, len, n);
    }
    const size_t h = simd::head_to_16(p, 4);
    scalar_run<Op>(p, nullptr, c, p, 0, h);
    // With p 8 bytes past a boundary and n = 30, h is 2, m is 28 and len is 24, which leaves
    // elements 26 to 29 to the last scalar run.
    const size_t m = n - h, len = m - m % 8;
    const_steps<Op, true>(c, p, h, len, len > 0x40000 ? HintAhead : 0);
    scalar_run<Op>(p, nullptr, c, p, h + len, n);
}

template <bool SrcAligned, bool DstAligned>
void mul_inplace_steps(const float* src, float* p, size_t i, size_t len) {
    for (size_t end = i + len; i < end; i += 8) {
        // Only the source is prefetched, 64 bytes ahead.
        _mm_prefetch(reinterpret_cast<const char*>(src + i) + 64, _MM_HINT_T0);
        // All eight values of both inputs are read before either store, so src may equal p.
        __m128 x0 = vload<DstAligned>(p + i), x1 = vload<DstAligned>(p + i + 4);
        __m128 y0 = vload<SrcAligned>(src + i), y1 = vload<SrcAligned>(src + i + 4);
        vstore<DstAligned>(p + i, _mm_mul_ps(x0, y0));
        vstore<DstAligned>(p + i + 4, _mm_mul_ps(x1, y1));
    }
}

// Stream needs dst + i on a 16-byte boundary, because _mm_stream_ps faults otherwise; the one
// caller that sets it has already peeled the head.
template <typename Op, bool AAligned, bool BAligned, bool DstAligned, bool Stream>
void binary_steps(const float* a, const float* b, float* dst, size_t i, size_t len) {
    for (size_t end = i + len; i < end; i += 8) {
        __m128 r0 = Op::v(vload<AAligned>(a + i), vload<BAligned>(b + i));
        __m128 r1 = Op::v(vload<AAligned>(a + i + 4), vload<BAligned>(b + i + 4));
        if (Stream) {
            _mm_stream_ps(dst + i, r0);
            _mm_stream_ps(dst + i + 4, r1);
        } else {
            vstore<DstAligned>(dst + i, r0);
            vstore<DstAligned>(dst + i + 4, r1);
        }
    }
    // Streaming stores are weakly ordered: fence them before the caller reads or hands on dst.
    if (Stream && len) _mm_sfence();
}

template <typename Op, bool DstAligned, bool Stream>
void binary_dispatch(const float* a, const float* b, float* dst, size_t i, size_t len) {
    // A step advances each pointer by 32 bytes, so the alignment found at offset i holds for the
    // whole run and is tested only once.
    const bool aa = addr(a + i) % 16 == 0, ba = addr(b + i) % 16 == 0;
    if (aa && ba) binary_steps<Op, true, true, DstAligned, Stream>(a, b, dst, i, len);
    else if (aa) binary_steps<Op, true, false, DstAligned, Stream>(a, b, dst, i, len);
    else if (ba) binary_steps<Op, false, true, DstAligned, Stream>(a, b, dst, i, len);
    else binary_steps<Op, false, false, DstAligned, Stream>(a, b, dst, i, len);
}

// Streaming stores only for the aligned walk of the addition, above 0x2AAA steps of 8.
bool add_streams(const float* dst, size_t n) {
    // These are the cases binary_kernel handles before its aligned walk; the two conditions must
    // stay in step, or dsp_add_f32_streams would report the wrong path.
    if (n < 11 || addr(dst) % 4 != 0) return false;
    const size_t m = n - simd::head_to_16(dst, 4);
    // 0x2AAA is 10922, so an aligned dst streams from 87384 elements on (10923 steps) and not at
    // 87383.
    return m / 8 > 0x2AAA;
}

// MayStream is set for the addition only. The head and tail use ordinary stores even when the
// middle streams, and the 0.0f handed to scalar_run is unused because b is not null.
template <typename Op, bool MayStream>
void binary_kernel(const float* a, const float* b, float* dst, int32_t n_) {
    const size_t n = static_cast<size_t>(n_);
    if (n < 11) return scalar_run<Op>(a, b, 0.0f, dst, 0, n);
    if (addr(dst) % 4 != 0) {
        const size_t len = n - n % 8;
        binary_dispatch<Op, false, false>(a, b, dst, 0, len);
        return scalar_run<Op>(a, b, 0.0f, dst, len, n);
    }
    const size_t h = simd::head_to_16(dst, 4);
    scalar_run<Op>(a, b, 0.0f, dst, 0, h);
    const size_t m = n - h, len = m - m % 8;
    if (MayStream && add_streams(dst, n)) binary_dispatch<Op, true, true>(a, b, dst, h, len);
    else binary_dispatch<Op, true, false>(a, b, dst, h, len);
    scalar_run<Op>(a, b, 0.0f, dst, h + len, n);
}

#else  // build D: the loops live in the entry points, 32-byte peel, unaligned vector forms.

// Elements before the next 32-byte boundary, or n + 1 (all one at a time) when p is not a multiple of 4.
inline size_t peel_32(const void* p, size_t n) {
    // For p 20 bytes past a 32-byte boundary the result is (32 - 20) / 4 = 3. The n + 1 result
    // makes the callers' test n < h + step true, which sends the whole vector to the scalar run.
    const uintptr_t a = addr(p);
    if (a % 4 != 0) return n + 1;
    return a % 32 == 0 ? 0 : (32 - a % 32) / 4;
}

// 16 elements a step as two 32-byte vectors; src == nullptr means the constant c.
template <typename Op>
void d_inplace(const float* src, float c, float* p, size_t n) {
    const size_t h = peel_32(p, n);
    // Below one full step after the head, everything goes one by one; this also keeps n - h below
    // from wrapping around.
    if (n < h + 16) return scalar_run<Op>(p, src, c, p, 0, n);
    scalar_run<Op>(p, src, c, p, 0, h);
    // With n = 40 and h = 3, 37 elements remain, len is 32 and the tail covers 35 to 39.
    const size_t len = (n - h) - (n - h) % 16;
    const __m256 vc = _mm256_set1_ps(c);
    for (size_t i = h, end = h + len; i < end; i += 16) {
        __m256 y0 = vc, y1 = vc;
        if (src) {
            // Each 32-byte operand is joined from two unaligned 16-byte loads, the second going to
            // the upper half, so src needs no alignment.
            y0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(src + i)), _mm_loadu_ps(src + i + 4), 1);
            y1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(src + i + 8)), _mm_loadu_ps(src + i + 12), 1);
        }
        __m256 x0 = _mm256_loadu_ps(p + i), x1 = _mm256_loadu_ps(p + i + 8);
        _mm256_storeu_ps(p + i, Op::v(x0, y0));
        _mm256_storeu_ps(p + i + 8, Op::v(x1, y1));
    }
    // Clears the upper register halves, so that later SSE code pays no transition penalty after
    // the 32-byte vectors.
    _mm256_zeroupper();
    scalar_run<Op>(p, src, c, p, h + len, n);
}

// 8 elements a step as two 16-byte vectors.
template <typename Op>
void d_binary(const float* a, const float* b, float* dst, size_t n) {
    // The head still runs to a 32-byte boundary, up to 7 elements, although the vectors here are
    // 16 bytes wide. The __m128 arguments select the 16-byte overload of `v`.
    const size_t h = peel_32(dst, n);
    if (n < h + 8) return scalar_run<Op>(a, b, 0.0f, dst, 0, n);
    scalar_run<Op>(a, b, 0.0f, dst, 0, h);
    const size_t len = (n - h) - (n - h) % 8;
    for (size_t i = h, end = h + len; i < end; i += 8) {
        __m128 r0 = Op::v(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
        __m128 r1 = Op::v(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4));
        _mm_storeu_ps(dst + i, r0);
        _mm_storeu_ps(dst + i + 4, r1);
    }
    scalar_run<Op>(a, b, 0.0f, dst, h + len, n);
}

#endif

}  // namespace

#if !DSP_VARIANT_D
// The second template argument is the prefetch distance in bytes: 64 for scaling, 32 for adding a
// constant.
void dsp_scale_f32_kernel(float c, float* srcdst, int32_t n) { const_kernel<Mul, 64>(c, srcdst, n); }
void dsp_add_const_f32_inplace_kernel(float c, float* srcdst, int32_t n) { const_kernel<Add, 32>(c, srcdst, n); }

void dsp_mul_f32_inplace_kernel(const float* src, float* p, int32_t n_) {
    const size_t n = static_cast<size_t>(n_);
    if (n < 11) return scalar_run<Mul>(p, src, 0.0f, p, 0, n);
    if (addr(p) % 4 != 0) {
        const size_t len = n - n % 8;
        mul_inplace_steps<false, false>(src, p, 0, len);
        return scalar_run<Mul>(p, src, 0.0f, p, len, n);
    }
    const size_t h = simd::head_to_16(p, 4);
    scalar_run<Mul>(p, src, 0.0f, p, 0, h);
    const size_t m = n - h, len = m - m % 8;
    // Peeling aligns p only; src is aligned at the same index only if both share the same offset
    // within 16 bytes, so it is tested after the head.
    if (addr(src + h) % 16 == 0) mul_inplace_steps<true, true>(src, p, h, len);
    else mul_inplace_steps<false, true>(src, p, h, len);
    scalar_run<Mul>(p, src, 0.0f, p, h + len, n);
}

void dsp_add_f32_kernel(const float* a, const float* b, float* dst, int32_t n) { binary_kernel<Add, true>(a, b, dst, n); }
void dsp_mul_f32_kernel(const float* a, const float* b, float* dst, int32_t n) { binary_kernel<Mul, false>(a, b, dst, n); }

// The n > 0 test comes first because a negative n would turn into a huge size_t and pass the
// length test.
bool dsp_add_f32_streams(const float* dst, int32_t n) { return n > 0 && add_streams(dst, static_cast<size_t>(n)); }
#else
bool dsp_add_f32_streams(const float*, int32_t) { return false; }
#endif

// Null is tested before size, so a null buffer with n = 0 reports the pointer error.
dsp_status dsp_scale_f32_inplace(float c, float* srcdst, int32_t n) {
    if (!srcdst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    if (c == 1.0f) return dsp_ok;
    // Negative zero compares equal too. This path does no multiplication, so an infinity or NaN in
    // the buffer does not yield NaN through it; a NaN c fails both tests and is multiplied in.
    if (c == 0.0f) return DSP_NS::dsp_zero_f32(srcdst, n);
#if DSP_VARIANT_D
    d_inplace<Mul>(nullptr, c, srcdst, static_cast<size_t>(n));
#else
    dsp_scale_f32_kernel(c, srcdst, n);
#endif
    return dsp_ok;
}

dsp_status dsp_add_const_f32_inplace(float c, float* srcdst, int32_t n) {
    if (!srcdst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    // Either sign of zero returns with the buffer untouched, so a stored -0.0 keeps its sign,
    // where adding +0.0 would give +0.0 under round-to-nearest.
    if (c == 0.0f) return dsp_ok;
#if DSP_VARIANT_D
    d_inplace<Add>(nullptr, c, srcdst, static_cast<size_t>(n));
#else
    dsp_add_const_f32_inplace_kernel(c, srcdst, n);
#endif
    return dsp_ok;
}

dsp_status dsp_mul_f32_inplace(const float* src, float* srcdst, int32_t n) {
    if (!src || !srcdst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
#if DSP_VARIANT_D
    // The 0.0f is a filler: with src non-null the loop takes its second operand from src.
    d_inplace<Mul>(src, 0.0f, srcdst, static_cast<size_t>(n));
#else
    dsp_mul_f32_inplace_kernel(src, srcdst, n);
#endif
    return dsp_ok;
}

// dst may be exactly a or b, since each step reads its inputs before it stores.
dsp_status dsp_add_f32(const float* a, const float* b, float* dst, int32_t n) {
    if (!a || !b || !dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
#if DSP_VARIANT_D
    d_binary<Add>(a, b, dst, static_cast<size_t>(n));
#else
    dsp_add_f32_kernel(a, b, dst, n);
#endif
    return dsp_ok;
}

dsp_status dsp_mul_f32(const float* a, const float* b, float* dst, int32_t n) {
    if (!a || !b || !dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
#if DSP_VARIANT_D
    d_binary<Mul>(a, b, dst, static_cast<size_t>(n));
#else
    // Unlike the addition, this product uses ordinary stores at every length.
    dsp_mul_f32_kernel(a, b, dst, n);
#endif
    return dsp_ok;
}

}  // namespace DSP_NS
