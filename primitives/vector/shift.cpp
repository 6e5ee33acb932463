// Shifts of 8-, 16- and 32-bit elements by one count: left, logical right, arithmetic right; in
// place or into a destination. Vector shifts by register give 0 (or the sign fill) for counts at or
// above the lane width, and the single elements are shifted to the same result.
#include "primitives/core/builds.h"
#include "primitives/vector/kernels.h"
#include <type_traits>

#include "primitives/vector/simd.h"

namespace DSP_NS {

namespace {

using simd::addr;
using simd::ld;
using simd::st;

enum class Kind { left, right_logical, right_arith };

template <typename T, Kind K>
struct Shifter {
    static constexpr size_t w = sizeof(T);
    uint32_t s;
    __m128i cnt, mask;

    explicit Shifter(uint32_t s_) : s(s_), cnt(_mm_cvtsi32_si128(static_cast<int>(s_))) {
        // Bytes shift as 16-bit lanes; the mask clears what crossed over from the neighbouring byte.
        const __m128i ones = _mm_set1_epi32(-1);
        if (w == 1 && K == Kind::left) {
            const __m128i m = _mm_slli_epi16(_mm_sll_epi16(ones, cnt), 8);
            mask = _mm_or_si128(m, _mm_srli_epi16(m, 8));
        } else if (w == 1) {
            const __m128i m = _mm_srli_epi16(_mm_srl_epi16(ones, cnt), 8);
            mask = _mm_packus_epi16(m, m);
        } else {
            mask = ones;
        }
    }

    __m128i v(__m128i x) const {
        if (w == 4) return K == Kind::left ? _mm_sll_epi32(x, cnt) : _mm_sra_epi32(x, cnt);
        if (w == 2) {
            return K == Kind::left ? _mm_sll_epi16(x, cnt)
                   : K == Kind::right_logical ? _mm_srl_epi16(x, cnt) : _mm_sra_epi16(x, cnt);
        }
        return _mm_and_si128(K == Kind::left ? _mm_sll_epi16(x, cnt) : _mm_srl_epi16(x, cnt), mask);
    }

    // One byte or halfword through the ordinary shift.
    T one(T x) const {
        using U = typename std::make_unsigned<T>::type;
        const uint32_t bits = 8 * w;
        if (K == Kind::left) return s >= bits ? T(0) : T(U(U(x) << s));
        if (K == Kind::right_logical) return s >= bits ? T(0) : T(U(x) >> s);
        return s >= bits ? T(x < 0 ? -1 : 0) : T(x >> s);
    }
};

// 8- and 4-byte steps through the vector shift.
template <typename Sh>
inline void step8(const Sh& sh, const char* src, char* dst, size_t i) {
    const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(ld<uint64_t>(src + i)));
    st<uint64_t>(dst + i, 0, static_cast<uint64_t>(_mm_cvtsi128_si64(sh.v(x))));
}
template <typename Sh>
inline void step4(const Sh& sh, const char* src, char* dst, size_t i) {
    const __m128i x = _mm_cvtsi32_si128(static_cast<int>(ld<uint32_t>(src + i)));
    st<uint32_t>(dst + i, 0, static_cast<uint32_t>(_mm_cvtsi128_si32(sh.v(x))));
}
// One element: words through the vector shift, bytes and halfwords through the ordinary one.
template <typename T, typename Sh>
inline void single(const Sh& sh, const char* src, char* dst, size_t i) {
    if (sizeof(T) == 4) return step4(sh, src, dst, i);
    st<T>(dst + i, 0, sh.one(ld<T>(src + i)));
}

template <bool SrcAligned, typename Sh>
DSP_SSE3 inline void vectors(const Sh& sh, const char* src, char* dst, size_t i, size_t count) {
    for (size_t v = 0; v < count; ++v, i += 16) {
        const __m128i x = SrcAligned ? simd::load_a(src + i) : simd::load_dq(src + i);
        simd::store_a(dst + i, sh.v(x));
    }
}

// 64-byte blocks while 64 remain, then at most one block of 32 and one of 16 bytes.
template <bool SrcAligned, typename Sh>
DSP_SSE3 size_t blocks(const Sh& sh, const char* src, char* dst, size_t i, size_t& bytes) {
    for (; bytes >= 64; bytes -= 64, i += 64) vectors<SrcAligned>(sh, src, dst, i, 4);
    if (bytes >= 32) { vectors<SrcAligned>(sh, src, dst, i, 2); i += 32; bytes -= 32; }
    if (bytes >= 16) { vectors<SrcAligned>(sh, src, dst, i, 1); i += 16; bytes -= 16; }
    return i;
}

// Every alignment decision is taken on the destination; src == dst for the in-place kernels.
template <typename T, Kind K>
void shift(const T* src_, T* dst_, uint32_t s, uint32_t n) {
    const Shifter<T, K> sh(s);
    const char* src = reinterpret_cast<const char*>(src_);
    char* dst = reinterpret_cast<char*>(dst_);
    constexpr size_t w = sizeof(T);
    size_t bytes = size_t(n) * w, i = 0;
    if (w > 1 && addr(dst) % w != 0) {
        for (; bytes >= 8; bytes -= 8, i += 8) step8(sh, src, dst, i);
        if (w == 2 && bytes >= 4) { step4(sh, src, dst, i); i += 4; bytes -= 4; }
        if (bytes) single<T>(sh, src, dst, i);
        return;
    }
    const size_t head = (16 - addr(dst) % 16) % 16;
    if (bytes >= head) {
        for (; i < head; i += w) single<T>(sh, src, dst, i);
        bytes -= head;
        if (addr(src + i) % 16 == 0) i = blocks<true>(sh, src, dst, i, bytes);
        else i = blocks<false>(sh, src, dst, i, bytes);
    }
    if (bytes >= 8) { step8(sh, src, dst, i); i += 8; bytes -= 8; }
    if (bytes >= 4) { step4(sh, src, dst, i); i += 4; bytes -= 4; }
    for (; bytes >= w; bytes -= w, i += w) single<T>(sh, src, dst, i);
#if DSP_VARIANT_D
    _mm256_zeroupper();
#endif
}

}  // namespace

#define DSP_SHIFT_KERNELS(name, T, K)                                                           \
    void dsp_shift_##name##_inplace_kernel(uint32_t s, T* srcdst, uint32_t n) {                  \
        shift<T, K>(srcdst, srcdst, s, n);                                                       \
    }                                                                                            \
    void dsp_shift_##name##_kernel(const T* src, uint32_t s, T* dst, uint32_t n) { shift<T, K>(src, dst, s, n); }

DSP_SHIFT_KERNELS(left_i8, int8_t, Kind::left)
DSP_SHIFT_KERNELS(left_i16, int16_t, Kind::left)
DSP_SHIFT_KERNELS(left_i32, int32_t, Kind::left)
DSP_SHIFT_KERNELS(right_u8, uint8_t, Kind::right_logical)
DSP_SHIFT_KERNELS(right_u16, uint16_t, Kind::right_logical)
DSP_SHIFT_KERNELS(right_i16, int16_t, Kind::right_arith)
DSP_SHIFT_KERNELS(right_i32, int32_t, Kind::right_arith)

#undef DSP_SHIFT_KERNELS

#if DSP_VARIANT_B
dsp_status dsp_shift_zero_i32(int32_t* dst, int32_t n) {
    if (!dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    return DSP_NS::dsp_zero_i32(dst, n);
}
#endif

dsp_status dsp_shift_left_i32_inplace(int32_t s, int32_t* srcdst, int32_t n) {
    // Counts above 31 are a zero fill, whose own checks decide the status.
#if DSP_VARIANT_B
    if (s > 31) return dsp_shift_zero_i32(srcdst, n);
#else
    if (s > 31) return DSP_NS::dsp_zero_i32(srcdst, n);
#endif
    if (!srcdst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    if (s < 0) return dsp_err_shift;
    if (s == 0) return dsp_ok;
    dsp_shift_left_i32_inplace_kernel(static_cast<uint32_t>(s), srcdst, static_cast<uint32_t>(n));
    return dsp_ok;
}

}  // namespace DSP_NS
