// Bitwise AND, OR and XOR of 8-, 16- and 32-bit elements: a constant or a second vector, in place
// or into a destination. One walk for all 36 kernels: misaligned destinations in 8-byte steps,
// otherwise a head to the destination's 16-byte boundary, passes of aligned vectors, then a tail.
#include "primitives/core/builds.h"
#include "primitives/vector/kernels.h"
#include "primitives/vector/simd.h"

namespace DSP_NS {

namespace {

using simd::addr;
using simd::ld;
using simd::st;

struct And {
    template <typename U> static U f(U x, U y) { return U(x & y); }
    static __m128i v(__m128i x, __m128i y) { return _mm_and_si128(x, y); }
};
struct Or {
    template <typename U> static U f(U x, U y) { return U(x | y); }
    static __m128i v(__m128i x, __m128i y) { return _mm_or_si128(x, y); }
};
struct Xor {
    template <typename U> static U f(U x, U y) { return U(x ^ y); }
    static __m128i v(__m128i x, __m128i y) { return _mm_xor_si128(x, y); }
};

// dst = x op y over `bytes` bytes from byte offset i, where y is a second buffer or (when null)
// the repeated constant `pat`, whose period divides every step size used.
struct Operands {
    const char* x;
    const char* y;
    char* dst;
    uint64_t pat;
    __m128i vpat;
};

template <typename Op, typename U>
inline void scalar_step(const Operands& o, size_t i) {
    const U y = o.y ? ld<U>(o.y + i) : static_cast<U>(o.pat);
    st<U>(o.dst + i, 0, Op::template f<U>(ld<U>(o.x + i), y));
}

// The tail: one step each of 8, 4, 2 and 1 bytes as far as the rest and the element size allow.
template <typename Op>
inline void tail(const Operands& o, size_t i, size_t rest, size_t w) {
    if (rest >= 8) { scalar_step<Op, uint64_t>(o, i); i += 8; rest -= 8; }
    if (rest >= 4 && w <= 4) { scalar_step<Op, uint32_t>(o, i); i += 4; rest -= 4; }
    if (rest >= 2 && w <= 2) { scalar_step<Op, uint16_t>(o, i); i += 2; rest -= 2; }
    if (rest >= 1 && w == 1) scalar_step<Op, uint8_t>(o, i);
}

template <bool Aligned>
DSP_SSE3 inline __m128i src_load(const char* p) {
    return Aligned ? simd::load_a(p) : simd::load_dq(p);
}

// `vectors` aligned destination vectors from byte offset i; each source loaded by its alignment.
template <typename Op, bool XAl, bool YAl>
DSP_SSE3 inline void vec_run(const Operands& o, size_t i, size_t vectors) {
    for (size_t v = 0; v < vectors; ++v, i += 16) {
        const __m128i y = o.y ? src_load<YAl>(o.y + i) : o.vpat;
        simd::store_a(o.dst + i, Op::v(src_load<XAl>(o.x + i), y));
    }
}

// Passes of R bytes while R remain, then at most one block each of R/2, R/4, ... 16 bytes.
template <typename Op, bool XAl, bool YAl>
DSP_SSE3 size_t passes(const Operands& o, size_t i, size_t rest, size_t r) {
    for (; rest >= r; rest -= r, i += r) vec_run<Op, XAl, YAl>(o, i, r / 16);
    for (size_t blk = r / 2; blk >= 16; blk /= 2) {
        if (rest >= blk) {
            vec_run<Op, XAl, YAl>(o, i, blk / 16);
            i += blk;
            rest -= blk;
        }
    }
    return i;
}

enum class Form { const_inplace, const_dst, vec_inplace, vec_dst };

template <typename Op, Form F>
void logic(const void* x, const void* y, void* dst, uint32_t c, uint32_t n, size_t w) {
    Operands o{static_cast<const char*>(x), static_cast<const char*>(y), static_cast<char*>(dst), 0, {}};
    if (F == Form::const_inplace || F == Form::const_dst) {
        o.y = nullptr;
        const uint64_t e = w == 1 ? (c & 0xFFu) * 0x0101010101010101ull
                           : w == 2 ? (c & 0xFFFFu) * 0x0001000100010001ull
                                    : uint64_t(c) * 0x0000000100000001ull;
        o.pat = e;
        o.vpat = _mm_set1_epi64x(static_cast<long long>(e));
    }
    size_t bytes = size_t(n) * w, i = 0;
    if (addr(dst) % w != 0) {
        // Misaligned elements: 8-byte steps from element boundaries, then the tail.
        for (; bytes >= 8; bytes -= 8, i += 8) scalar_step<Op, uint64_t>(o, i);
        return tail<Op>(o, i, bytes, w);
    }
    const size_t h = addr(dst) % 16 == 0 ? 0 : (16 - addr(dst) % 16);
    if (bytes >= h) {
        for (; i < h; i += w) {
            if (w == 1) scalar_step<Op, uint8_t>(o, i);
            else if (w == 2) scalar_step<Op, uint16_t>(o, i);
            else scalar_step<Op, uint32_t>(o, i);
        }
        bytes -= h;
        // Pass size and load cases by form.
        const bool xa = addr(o.x + i) % 16 == 0, ya = !o.y || addr(o.y + i) % 16 == 0;
        size_t r = 64;
        if (F == Form::vec_inplace) r = 128;
        if (F == Form::vec_dst) r = (w == 1 ? (xa || ya) : ya) ? 128 : 64;
        const size_t start = i;
        if (F == Form::vec_dst && w > 1 && !ya) i = passes<Op, false, false>(o, i, bytes, r);
        else if (xa && ya) i = passes<Op, true, true>(o, i, bytes, r);
        else if (xa) i = passes<Op, true, false>(o, i, bytes, r);
        else if (ya) i = passes<Op, false, true>(o, i, bytes, r);
        else i = passes<Op, false, false>(o, i, bytes, r);
        bytes -= i - start;
    }
    tail<Op>(o, i, bytes, w);
#if DSP_VARIANT_D
    _mm256_zeroupper();
#endif
}

}  // namespace

#define DSP_LOGIC_KERNELS_OP(op, Op, w)                                                              \
    void dsp_##op##_const_i##w##_inplace_kernel(uint32_t c, int##w##_t* srcdst, uint32_t n) {        \
        logic<Op, Form::const_inplace>(srcdst, nullptr, srcdst, c, n, w / 8);                        \
    }                                                                                                \
    void dsp_##op##_const_i##w##_kernel(const int##w##_t* src, uint32_t c, int##w##_t* dst, uint32_t n) { \
        logic<Op, Form::const_dst>(src, nullptr, dst, c, n, w / 8);                                  \
    }                                                                                                \
    void dsp_##op##_i##w##_inplace_kernel(const int##w##_t* src, int##w##_t* srcdst, uint32_t n) {   \
        logic<Op, Form::vec_inplace>(srcdst, src, srcdst, 0, n, w / 8);                              \
    }                                                                                                \
    void dsp_##op##_i##w##_kernel(const int##w##_t* a, const int##w##_t* b, int##w##_t* dst, uint32_t n) { \
        logic<Op, Form::vec_dst>(a, b, dst, 0, n, w / 8);                                            \
    }
#define DSP_LOGIC_KERNELS(op, Op) \
    DSP_LOGIC_KERNELS_OP(op, Op, 8) DSP_LOGIC_KERNELS_OP(op, Op, 16) DSP_LOGIC_KERNELS_OP(op, Op, 32)

DSP_LOGIC_KERNELS(and, And)
DSP_LOGIC_KERNELS(or, Or)
DSP_LOGIC_KERNELS(xor, Xor)

#undef DSP_LOGIC_KERNELS
#undef DSP_LOGIC_KERNELS_OP

dsp_status dsp_xor_const_i32_inplace(uint32_t c, int32_t* srcdst, int32_t n) {
    if (!srcdst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    if (c == 0) return dsp_ok;
    dsp_xor_const_i32_inplace_kernel(c, srcdst, static_cast<uint32_t>(n));
    return dsp_ok;
}

}  // namespace DSP_NS
