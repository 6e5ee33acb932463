// One channel into an interleaved buffer, the other channels zeroed, one build. Values move as
// bit patterns (NaN payloads and -0.0 arrive unchanged; every zero written is +0.0).
#include "primitives/convert/kernels.h"
#include "primitives/convert/simd.h"
#include "primitives/core/builds.h"

namespace DSP_NS {

using namespace cvt;

namespace {

inline char* bytes(void* p) { return static_cast<char*>(p); }
inline const char* bytes(const void* p) { return static_cast<const char*>(p); }
inline void sta(char* d, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(d), v); }
inline __m128i lda(const char* s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s)); }
inline __m128i ldu(const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }

// 16 bytes, aligned when the address allows, else as two 8-byte halves.
inline void st16b(char* d, __m128i v, bool aligned) {
    if (aligned) {
        sta(d, v);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi64(v, v));
    }
}

// Zero fill of `count` values of `size` bytes: singly up to a 16-byte boundary (all singly when
// the address is not a multiple of the size), then `block` bytes a step with aligned stores.
template <size_t Size, size_t Block>
char* zero_values(char* d, size_t count) {
    static_assert(Size == 2 || Size == 4);
    constexpr size_t per = Block / Size;
    const __m128i z = _mm_setzero_si128();
    auto one = [&] {
        if (Size == 2) st16(d, 0); else st32(d, 0);
        d += Size;
    };
    for (; count && !aligned16(d); --count) one();
    for (; count >= per; count -= per, d += Block)
        for (size_t j = 0; j < Block; j += 16) sta(d + j, z);
    for (; count; --count) one();
    return d;
}

// Scatter of n values of `Size` bytes at `stride`, four a step.
template <size_t Size>
void scatter(const char* s, uint32_t n, char* p, size_t stride) {
    auto move = [](const char* from, char* to) {
        if (Size == 2) st16(to, ld16(from)); else st32(to, ld32(from));
    };
    uint32_t i = 0;
    for (; n - i >= 4; i += 4, s += 4 * Size, p += 4 * stride) {
        move(s, p);
        move(s + Size, p + stride);
        move(s + 2 * Size, p + 2 * stride);
        move(s + 3 * Size, p + 3 * stride);
    }
    for (; i < n; ++i, s += Size, p += stride) move(s, p);
}

// Two-channel 32-bit frames with dst on an 8-byte boundary: (s, 0) for ch 0, (0, s) for ch 1,
// 8 frames a step.
void c2_32_even(const char* s, uint32_t n, char* d, uint32_t ch) {
    const __m128i z = _mm_setzero_si128();
    uint32_t i = 0;
    auto frame = [&] {
        st32(d + 4 * ch, ld32(s));
        st32(d + 4 * (1 - ch), 0);
        s += 4;
        d += 8;
        ++i;
    };
    if (ch == 0) {
        if ((addr(s) & 7) && i < n) frame();
    } else {
        while (i < n && !aligned16(s)) frame();
    }
    const bool al = aligned16(d);
    for (; n - i >= 8; i += 8, s += 32, d += 64) {
        __m128i v0 = ch ? lda(s) : ldu(s);
        __m128i v1 = ch ? lda(s + 16) : ldu(s + 16);
        if (ch == 0) {
            st16b(d, _mm_unpacklo_epi32(v0, z), al);
            st16b(d + 16, _mm_unpackhi_epi32(v0, z), al);
            st16b(d + 32, _mm_unpacklo_epi32(v1, z), al);
            st16b(d + 48, _mm_unpackhi_epi32(v1, z), al);
        } else {
            st16b(d, _mm_unpacklo_epi32(z, v0), al);
            st16b(d + 16, _mm_unpackhi_epi32(z, v0), al);
            st16b(d + 32, _mm_unpacklo_epi32(z, v1), al);
            st16b(d + 48, _mm_unpackhi_epi32(z, v1), al);
        }
    }
    while (i < n) frame();
}

// The 16-bit twin: one 32-bit store per frame, 16 frames a step.
void c2_16_even(const char* s, uint32_t n, char* d, uint32_t ch) {
    const __m128i z = _mm_setzero_si128();
    uint32_t i = 0;
    auto frame = [&] {
        uint32_t v = ld16(s);
        st32(d, ch ? v << 16 : v);
        s += 2;
        d += 4;
        ++i;
    };
    if (ch == 0) {
        if ((addr(s) & 7) == 4)
            for (int k = 0; k < 2 && i < n; ++k) frame();
    } else {
        while (n - i >= 2 && !aligned16(s)) {
            frame();
            frame();
        }
    }
    if (ch == 0 || aligned16(s)) {
        const bool al = aligned16(d);
        for (; n - i >= 16; i += 16, s += 32, d += 64) {
            __m128i v0 = ch ? lda(s) : ldu(s);
            __m128i v1 = ch ? lda(s + 16) : ldu(s + 16);
            if (ch == 0) {
                st16b(d, _mm_unpacklo_epi16(v0, z), al);
                st16b(d + 16, _mm_unpackhi_epi16(v0, z), al);
                st16b(d + 32, _mm_unpacklo_epi16(v1, z), al);
                st16b(d + 48, _mm_unpackhi_epi16(v1, z), al);
            } else {
                st16b(d, _mm_unpacklo_epi16(z, v0), al);
                st16b(d + 16, _mm_unpackhi_epi16(z, v0), al);
                st16b(d + 32, _mm_unpacklo_epi16(z, v1), al);
                st16b(d + 48, _mm_unpackhi_epi16(z, v1), al);
            }
        }
    }
    while (i < n) frame();
}

// Two-channel frames of 64-bit values, channel 0, 4 frames a step when src and dst allow.
void c2_64_ch0(const char* s, uint32_t n, char* d) {
    uint32_t i = 0;
    if (((addr(s) | addr(d)) & 7) == 0) {
        const bool al = aligned16(d);
        for (; n - i >= 4; i += 4, s += 32, d += 64)
            for (int k = 0; k < 4; ++k)
                st16b(d + 16 * k, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8 * k)), al);
    }
    for (; i < n; ++i, s += 8, d += 16) {
        st32(d, ld32(s));
        st32(d + 4, ld32(s + 4));
        st32(d + 8, 0);
        st32(d + 12, 0);
    }
}

// Two-channel frames of 128-bit values, channel 0.
void c2_128_ch0(const char* s, uint32_t n, char* d) {
    const __m128i z = _mm_setzero_si128();
    uint32_t i = 0;
    if (aligned16(s) && aligned16(d)) {
        for (; n - i >= 4; i += 4, s += 64, d += 128)
            for (int k = 0; k < 4; ++k) {
                sta(d + 32 * k, lda(s + 16 * k));
                sta(d + 32 * k + 16, z);
            }
    }
    for (; i < n; ++i, s += 16, d += 32) {
        st64(d, ld64(s));
        st64(d + 8, ld64(s + 8));
        st64(d + 16, 0);
        st64(d + 24, 0);
    }
}

}  // namespace

void dsp_copy_to_channel_32(const float* src, uint32_t n, float* dst, size_t total, size_t stride, uint32_t ch) {
    upper_clear uc;
    zero_values<4, 64>(bytes(dst), total);
    scatter<4>(bytes(src), n, bytes(dst) + size_t(4) * ch, stride);
}

void dsp_copy_to_channel_16(const int16_t* src, uint32_t n, int16_t* dst, size_t total, size_t stride, uint32_t ch) {
    upper_clear uc;
    zero_values<2, 64>(bytes(dst), total);
    scatter<2>(bytes(src), n, bytes(dst) + size_t(2) * ch, stride);
}

void dsp_copy_to_channel_32_c2(const float* src, uint32_t n, float* dst, uint32_t ch) {
    upper_clear uc;
    const char* s = bytes(src);
    char* d = bytes(dst);
    if ((addr(s) | addr(d)) & 3) {
        for (uint32_t i = 0; i < n; ++i, s += 4, d += 8) {
            st32(d + 4 * ch, ld32(s));
            st32(d + 4 * (1 - ch), 0);
        }
        return;
    }
    if ((addr(d) & 7) == 0) {
        c2_32_even(s, n, d, ch);
        return;
    }
    // The frames straddle 8-byte boundaries: write the buffer's first and last values, and the
    // rest as the other channel of the buffer one value later.
    const size_t last = (size_t(2) * n - 1) * 4;
    if (ch == 0) {
        st32(d, ld32(s));
        st32(d + last, 0);
        if (n > 1) c2_32_even(s + 4, n - 1, d + 4, 1);
    } else {
        st32(d, 0);
        st32(d + last, ld32(s + size_t(4) * (n - 1)));
        if (n > 1) c2_32_even(s, n - 1, d + 4, 0);
    }
}

void dsp_copy_to_channel_16_c2(const int16_t* src, uint32_t n, int16_t* dst, uint32_t ch) {
    upper_clear uc;
    const char* s = bytes(src);
    char* d = bytes(dst);
    if ((addr(s) & 3) || (addr(d) & 7)) {
        for (uint32_t i = 0; i < n; ++i, s += 2, d += 4) {
            uint32_t v = ld16(s);
            st32(d, ch ? v << 16 : v);
        }
        return;
    }
    c2_16_even(s, n, d, ch);
}

void dsp_copy_to_channel_64(const int64_t* src, uint32_t n, int64_t* dst, size_t stride, size_t offset) {
    upper_clear uc;
    const char* s = bytes(src);
    char* d = bytes(dst);
    uint32_t i = 0;
    if (stride == 24) {
        for (; n - i >= 2; i += 2, s += 16, d += 48) {
            for (size_t j = 0; j < 48; j += 8) st64(d + j, 0);
            st64(d + offset, ld64(s));
            st64(d + 24 + offset, ld64(s + 8));
        }
    }
    for (; i < n; ++i, s += 8, d += stride) {
        // Zero the frame from its end, 32 bytes at a time and then 8, then place the value.
        char* e = d + stride;
        for (; size_t(e - d) >= 32; e -= 32)
            for (int j = 1; j <= 4; ++j) st64(e - 8 * j, 0);
        for (; e > d; e -= 8) st64(e - 8, 0);
        st64(d + offset, ld64(s));
    }
}

void dsp_copy_to_channel_64_c2(const int64_t* src, uint32_t n, int64_t* dst, uint32_t ch) {
    upper_clear uc;
    const char* s = bytes(src);
    char* d = bytes(dst);
    if (ch == 0) {
        c2_64_ch0(s, n, d);
        return;
    }
    st64(d, 0);
    st64(d + (size_t(2) * n - 1) * 8, ld64(s + size_t(8) * (n - 1)));
    if (n > 1) c2_64_ch0(s, n - 1, d + 8);
}

void dsp_copy_to_channel_128_c2(const void* src, uint32_t n, void* dst, uint32_t ch) {
    upper_clear uc;
    const char* s = bytes(src);
    char* d = bytes(dst);
    if (ch == 0) {
        c2_128_ch0(s, n, d);
        return;
    }
    st64(d, 0);
    st64(d + 8, 0);
    char* last = d + (size_t(2) * n - 1) * 16;
    const char* slast = s + size_t(16) * (n - 1);
    st64(last, ld64(slast));
    st64(last + 8, ld64(slast + 8));
    if (n > 1) c2_128_ch0(s, n - 1, d + 16);
}

dsp_status dsp_copy_to_channel_f32(const float* src, int32_t n, float* dst, int32_t* out_len, int32_t c,
                                   const int32_t* ch) {
    if (!src || !dst || !out_len || !ch) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    if (c < 1) return dsp_err_num_channels;
    const int32_t k = *ch;  // read once: the index checked is the index used
    if (k < 0 || k >= c) return dsp_err_channel;
    // The interleaved length must fit the 32-bit out_len; larger layouts are refused.
    const int64_t len = int64_t(n) * int64_t(c);
    if (len > INT32_MAX) return dsp_err_size;
    *out_len = static_cast<int32_t>(len);
    if (c == 1) return DSP_NS::dsp_copy_f32(src, dst, n);
    if (c == 2) {
        dsp_copy_to_channel_32_c2(src, uint32_t(n), dst, uint32_t(k));
        return dsp_ok;
    }
    constexpr int32_t kPiece = 4096;
    const size_t C = size_t(c), stride = 4 * C;
    int32_t rest = n;
    for (; rest > kPiece; rest -= kPiece, src += kPiece, dst += kPiece * C)
        dsp_copy_to_channel_32(src, kPiece, dst, kPiece * C, stride, uint32_t(k));
    dsp_copy_to_channel_32(src, uint32_t(rest), dst, size_t(rest) * C, stride, uint32_t(k));
    return dsp_ok;
}

}  // namespace DSP_NS
