// Byte-order swaps of 16-bit, packed 24-bit and 32-bit elements, in place. Build A permutes with
// shifts; B, C and D with the byte shuffle (the 24-bit kernel uses shifts and masks in every build).
#include <immintrin.h>

#include <type_traits>

#include "primitives/memory/kernels.h"

namespace DSP_NS {

namespace {

typedef uint8_t u8;
using mem::addr;

inline __m128i ld(const u8* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i ldu(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void st(u8* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void stu(u8* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void swap16_one(u8* p) {
    u8 t = p[0];
    p[0] = p[1], p[1] = t;
}
inline void swap24_one(u8* p) {
    u8 t = p[0];
    p[0] = p[2], p[2] = t;
}
inline void swap32_one(u8* p) {
    u8 t0 = p[0], t1 = p[1];
    p[0] = p[3], p[1] = p[2], p[2] = t1, p[3] = t0;
}

// Swaps elements one at a time from p to the end.
template <size_t E, void (*One)(u8*)>
inline void singles(u8* p, size_t n) {
    for (size_t i = 0; i < n; ++i) One(p + E * i);
}

#if DSP_VARIANT_A
inline __m128i swap16_vec(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
inline __m128i swap32_vec(__m128i v) {
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return swap16_vec(v);
}

// 32-byte blocks of two vectors; the caller has checked the address for aligned access.
template <bool kAligned, __m128i (*Swap)(__m128i)>
inline void block32(u8* p) {
    __m128i a = kAligned ? ld(p) : ldu(p), b = kAligned ? ld(p + 16) : ldu(p + 16);
    a = Swap(a), b = Swap(b);
    kAligned ? st(p, a) : stu(p, a);
    kAligned ? st(p + 16, b) : stu(p + 16, b);
}

// Swaps 16 elements at once by interleaving the bytes of two vectors: even bytes and odd bytes
// are gathered, then woven back the other way round.
void swap16_interleaved(u8* p) {
    __m128i a = ldu(p), b = ldu(p + 16);
    const __m128i lo = _mm_set1_epi16(0x00FF);
    __m128i even = _mm_packus_epi16(_mm_and_si128(a, lo), _mm_and_si128(b, lo));  // bytes 0, 2, 4, ...
    __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));   // bytes 1, 3, 5, ...
    stu(p, _mm_unpacklo_epi8(odd, even));
    stu(p + 16, _mm_unpackhi_epi8(odd, even));
}

void swap16_kernel(u8* p, size_t n) {
    size_t b = 2 * n;
    if (b >= 47) {
        if (addr(p) & 1) {
            for (size_t k = b / 32; k; --k, p += 32, n -= 16) block32<false, swap16_vec>(p);
        } else {
            for (; addr(p) % 16; p += 2, --n) swap16_one(p);
            for (; n >= 16; p += 32, n -= 16) block32<true, swap16_vec>(p);
        }
    }
    if (n >= 16) swap16_interleaved(p), p += 32, n -= 16;
    singles<2, swap16_one>(p, n);
}

void swap32_kernel(u8* p, size_t n) {
    size_t b = 4 * n;
    if (b >= 47) {
        if (addr(p) % 4) {
            for (size_t k = b / 32; k; --k, p += 32, n -= 8) block32<false, swap32_vec>(p);
        } else {
            for (; addr(p) % 16; p += 4, --n) swap32_one(p);
            for (; n >= 8; p += 32, n -= 8) block32<true, swap32_vec>(p);
        }
    }
    singles<4, swap32_one>(p, n);
}
#else
// 64-byte blocks of the byte shuffle, each after a non-temporal prefetch 256 bytes ahead; then
// 32- and 16-byte steps and single elements.
template <size_t E, void (*One)(u8*)>
void shuffle_kernel(u8* p, size_t n, __m128i order) {
    size_t b = E * n;
    auto blocks = [&](auto aligned) {
        constexpr bool kAligned = decltype(aligned)::value;
        auto load = [](const u8* q) { return kAligned ? ld(q) : ldu(q); };
        auto store = [](u8* q, __m128i v) { kAligned ? st(q, v) : stu(q, v); };
        for (; b >= 64; b -= 64, p += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(p + 256), _MM_HINT_NTA);
            __m128i v0 = load(p), v1 = load(p + 16), v2 = load(p + 32), v3 = load(p + 48);
            store(p, _mm_shuffle_epi8(v0, order)), store(p + 16, _mm_shuffle_epi8(v1, order));
            store(p + 32, _mm_shuffle_epi8(v2, order)), store(p + 48, _mm_shuffle_epi8(v3, order));
        }
        if (b >= 32) {
            __m128i v0 = load(p), v1 = load(p + 16);
            store(p, _mm_shuffle_epi8(v0, order)), store(p + 16, _mm_shuffle_epi8(v1, order));
            b -= 32, p += 32;
        }
        if (b >= 16) store(p, _mm_shuffle_epi8(load(p), order)), b -= 16, p += 16;
    };
    if (b >= 79) {
        if (addr(p) % E) {
            blocks(std::false_type{});
        } else {
            for (; addr(p) % 16; p += E, b -= E) One(p);
            blocks(std::true_type{});
        }
    }
    singles<E, One>(p, b / E);
}

void swap16_kernel(u8* p, size_t n) {
    shuffle_kernel<2, swap16_one>(p, n, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
}

void swap32_kernel(u8* p, size_t n) {
    shuffle_kernel<4, swap32_one>(p, n, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}
#endif

// 48-byte blocks (16 samples in three vectors): the first and third byte of every sample trade
// places through byte shifts and three masks of period 3.
template <bool kAligned>
void swap24_blocks(u8* p, size_t blocks) {
    const __m128i m0 = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
    const __m128i m1 = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    const __m128i m2 = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    for (; blocks; --blocks, p += 48) {
        __m128i v0 = kAligned ? ld(p) : ldu(p);
        __m128i v1 = kAligned ? ld(p + 16) : ldu(p + 16);
        __m128i v2 = kAligned ? ld(p + 32) : ldu(p + 32);
        __m128i o0 = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_srli_si128(v0, 2), m0), _mm_and_si128(v0, m1)),
            _mm_or_si128(_mm_and_si128(_mm_slli_si128(v0, 2), m2), _mm_and_si128(_mm_slli_si128(v1, 14), m0)));
        __m128i o1 = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(v1, m0), _mm_and_si128(_mm_srli_si128(v0, 14), m1)),
            _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_si128(v2, 14), m2), _mm_and_si128(_mm_slli_si128(v1, 2), m1)),
                         _mm_and_si128(_mm_srli_si128(v1, 2), m2)));
        __m128i o2 = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(v2, m2), _mm_and_si128(_mm_srli_si128(v1, 14), m0)),
            _mm_or_si128(_mm_and_si128(_mm_slli_si128(v2, 2), m0), _mm_and_si128(_mm_srli_si128(v2, 2), m1)));
        if (kAligned)
            st(p, o0), st(p + 16, o1), st(p + 32, o2);
        else
            stu(p, o0), stu(p + 16, o1), stu(p + 32, o2);
    }
}

void swap24_kernel(u8* p, size_t n) {
    size_t blocks = 3 * n / 48;
    if (addr(p) % 16 == 0)
        swap24_blocks<true>(p, blocks);
    else
        swap24_blocks<false>(p, blocks);
    singles<3, swap24_one>(p + 48 * blocks, n - 16 * blocks);
}

// Byte counts are widened: 2n, 3n and 4n never wrap for any 32-bit count.
template <void (*Kernel)(u8*, size_t), typename T>
dsp_status swap_entry(T* srcdst, int32_t n) {
    if (!srcdst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    Kernel(reinterpret_cast<u8*>(srcdst), static_cast<size_t>(n));
    return dsp_ok;
}

}  // namespace

dsp_status dsp_swap_bytes_16(int16_t* srcdst, int32_t n) { return swap_entry<swap16_kernel>(srcdst, n); }
dsp_status dsp_swap_bytes_24(uint8_t* srcdst, int32_t n) { return swap_entry<swap24_kernel>(srcdst, n); }
dsp_status dsp_swap_bytes_32(int32_t* srcdst, int32_t n) { return swap_entry<swap32_kernel>(srcdst, n); }

}  // namespace DSP_NS
