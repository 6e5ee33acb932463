// Copy kernels of one build: small copies by pieces, 16-byte (D: 32-byte) main loops with the
// destination aligned, and non-temporal stores for blocks larger than the processor's cache.
#include <immintrin.h>

#include "primitives/core/cpu.h"
#include "primitives/memory/kernels.h"

namespace DSP_NS {
namespace mem {

namespace {

typedef uint8_t u8;

inline __m128i ld(const u8* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i ldu(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void st(u8* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void stu(u8* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void stn(u8* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

// Touches one byte of every `step` of [p, p + b), from the start or from the end downwards, so
// that the source is in the cache before the streaming stores.
[[maybe_unused]] void pre_read(const u8* p, size_t b, size_t step, bool downwards) {
    u8 acc = 0;
    if (downwards)
        for (size_t i = b; i > 0;) {
            i = i > step ? i - step : 0;
            acc ^= *static_cast<const volatile u8*>(p + i);
        }
    else
        for (size_t i = 0; i < b; i += step) acc ^= *static_cast<const volatile u8*>(p + i);
    __asm__ volatile("" : : "r"(acc));
}

// Pieces by the bits of b (below 2 * top): top first, then halving down to 16 with 16-byte
// moves, then 8, 4, 2, 1.
inline void pieces(const u8* s, u8* d, size_t b, size_t top) {
    for (size_t piece = top; piece >= 16; piece /= 2)
        if (b & piece) {
            for (size_t i = 0; i < piece; i += 16) stu(d + i, ldu(s + i));
            s += piece, d += piece;
        }
    if (b & 8) move<8>(s, d), s += 8, d += 8;
    if (b & 4) move<4>(s, d), s += 4, d += 4;
    if (b & 2) move<2>(s, d), s += 2, d += 2;
    if (b & 1) move<1>(s, d);
}

// 16-byte non-temporal copy while 16 bytes remain; returns the bytes left (below 16).
[[maybe_unused]] size_t stream16(const u8*& s, u8*& d, size_t b) {
    for (; b >= 16; b -= 16, s += 16, d += 16) stn(d, ldu(s));
    return b;
}

#if DSP_VARIANT_A || DSP_VARIANT_C
// 256 KiB chunks, each pre-read then streamed; the rest pre-read from its end downwards.
template <typename Small>
void stream_chunks(const u8* s, u8* d, size_t b, size_t pre_step, Small small) {
    constexpr size_t kChunk = 256 * KiB;
    for (; b >= kChunk; b -= kChunk) {
        pre_read(s, kChunk, pre_step, false);
        stream16(s, d, kChunk);
    }
    if (b) {
        pre_read(s, b, pre_step, true);
        b = stream16(s, d, b);
        stream_fence();
        if (b) small(s, d, b);
        return;
    }
    stream_fence();
}
#endif

#if DSP_VARIANT_A
// Below 64 bytes: the last 8 bytes, then the 8-byte words at destination addresses that are
// multiples of 8, going down, then the first 8 bytes. Below 8: single bytes, last first.
void small_copy(const u8* s, u8* d, size_t b) {
    if (b < 8) {
        for (size_t i = b; i-- > 0;) d[i] = s[i];
        return;
    }
    move<8>(s + b - 8, d + b - 8);
    ptrdiff_t o = static_cast<ptrdiff_t>(((addr(d) + b - 8) & ~uintptr_t(7)) - addr(d));
    for (; o >= 0; o -= 8) move<8>(s + o, d + o);
    if (o + 8 > 0) move<8>(s, d);
}

void aligned_loop(const u8* s, u8* d, size_t b) {
    for (; b >= 64; b -= 64, s += 64, d += 64) {
        __m128i a0 = ld(s), a1 = ld(s + 16), a2 = ld(s + 32), a3 = ld(s + 48);
        st(d, a0), st(d + 16, a1), st(d + 32, a2), st(d + 48, a3);
    }
    for (; b >= 16; b -= 16, s += 16, d += 16) st(d, ld(s));
    if (b) small_copy(s, d, b);
}

void unaligned_loop(const u8* s, u8* d, size_t b) {
    for (; b >= 64; b -= 64, s += 64, d += 64) {
        __m128i a0 = ldu(s), a1 = ldu(s + 16), a2 = ldu(s + 32), a3 = ldu(s + 48);
        st(d, a0), st(d + 16, a1), st(d + 32, a2), st(d + 48, a3);
    }
    if (b) small_copy(s, d, b);
}

void by_alignment(const u8* s, u8* d, size_t b) {
    if (addr(s) % 16 == 0)
        aligned_loop(s, d, b);
    else
        unaligned_loop(s, d, b);
}

// Streams when the block reaches half of one core's share of the cache.
void stream_or_loop(const u8* s, u8* d, size_t b) {
    uint32_t cores = 1;
    size_t size = leaf2_cache_size(&cores);
    if (size == 0 || b < size / cores / 2) return by_alignment(s, d, b);
    stream_chunks(s, d, b, 128, small_copy);
}
#endif

#if DSP_VARIANT_B
// Below 16 bytes: an 8- and a 4-byte piece by the bits of b, then up to 3 bytes from the end.
void small16(const u8* s, u8* d, size_t b) {
    if (b & 8) move<8>(s, d), s += 8, d += 8;
    if (b & 4) move<4>(s, d), s += 4, d += 4;
    for (size_t i = b & 3; i-- > 0;) d[i] = s[i];
}

// Below 128 bytes: pieces of 64, 32, 16, 8 and 4, then up to 3 bytes.
void small128(const u8* s, u8* d, size_t b) {
    pieces(s, d, b & ~size_t(3), 64);
    size_t done = b & ~size_t(3);
    for (size_t i = b & 3; i-- > 0;) d[done + i] = s[done + i];
}

// Brings dst to a multiple of 16 with 1-, 2-, 4- and 8-byte moves; returns the bytes moved.
size_t align_dst16(const u8*& s, u8*& d) {
    size_t h = 0;
    for (size_t piece = 1; piece <= 8; piece *= 2)
        if (addr(d) & piece) {
            for (size_t i = 0; i < piece; ++i) d[i] = s[i];
            s += piece, d += piece, h += piece;
        }
    return h;
}

// Halves of the source as two 8-byte loads, for a source that is not 16-byte aligned.
inline __m128i ld_halves(const u8* p) {
    __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8));
    return _mm_unpacklo_epi64(lo, hi);
}

template <bool kAligned>
void loop128(const u8* s, u8* d, size_t b) {
    for (; b >= 128; b -= 128, s += 128, d += 128) {
        __m128i v[8];
        for (int i = 0; i < 8; ++i) v[i] = kAligned ? ld(s + 16 * i) : ld_halves(s + 16 * i);
        for (int i = 0; i < 8; ++i) st(d + 16 * i, v[i]);
    }
    if (b) small128(s, d, b);
}
#endif

#if DSP_VARIANT_C
// Below 64 bytes: pieces of 32, 16, 8 and 4, then up to 3 single bytes from the end.
void small64(const u8* s, u8* d, size_t b) {
    size_t done = b & ~size_t(3);
    pieces(s, d, done, 32);
    for (size_t i = b & 3; i-- > 0;) d[done + i] = s[done + i];
}

void forward64(const u8* s, u8* d, size_t b) {
    for (; b >= 64; b -= 64, s += 64, d += 64) {
        __m128i a0 = ld(s), a1 = ld(s + 16), a2 = ld(s + 32), a3 = ld(s + 48);
        st(d, a0), st(d + 16, a1), st(d + 32, a2), st(d + 48, a3);
    }
    pieces(s, d, b, 32);
}

// From the end: the pieces of the low bits first, then 64 bytes a step down to the start.
void backward64(const u8* s, u8* d, size_t b) {
    size_t e = b;
    if (b & 1) e -= 1, move<1>(s + e, d + e);
    if (b & 2) e -= 2, move<2>(s + e, d + e);
    if (b & 4) e -= 4, move<4>(s + e, d + e);
    if (b & 8) e -= 8, move<8>(s + e, d + e);
    if (b & 16) e -= 16, stu(d + e, ldu(s + e));
    if (b & 32) e -= 32, stu(d + e, ldu(s + e)), stu(d + e + 16, ldu(s + e + 16));
    while (e) {
        e -= 64;
        __m128i a3 = ld(s + e + 48), a2 = ld(s + e + 32), a1 = ld(s + e + 16), a0 = ld(s + e);
        st(d + e + 48, a3), st(d + e + 32, a2), st(d + e + 16, a1), st(d + e, a0);
    }
}

// Source 4, 8 or 12 bytes past a multiple of 16: each output vector is joined from two aligned
// source vectors. Only vectors inside the source are loaded: the first output comes from an
// unaligned load, and the joins stop where the next aligned vector would end past the source.
template <int kShift>
size_t realigned(const u8* s, u8* d, size_t b) {
    const u8* base = s - kShift + 16;  // first aligned vector inside the source
    size_t done = 0;
    if (b < 32 + 16) return 0;
    st(d, ldu(s));
    done = 16;
    __m128i lo = ld(base);
    while (done + 16 <= b && (base + 32) <= s + b) {
        __m128i hi = ld(base + 16);
        st(d + done, _mm_alignr_epi8(hi, lo, kShift));
        lo = hi, base += 16, done += 16;
    }
    return done;
}

void unaligned64(const u8* s, u8* d, size_t b) {
    for (; b >= 64; b -= 64, s += 64, d += 64) {
        __m128i a0 = ldu(s), a1 = ldu(s + 16), a2 = ldu(s + 32), a3 = ldu(s + 48);
        st(d, a0), st(d + 16, a1), st(d + 32, a2), st(d + 48, a3);
    }
    small64(s, d, b);
}
#endif

#if DSP_VARIANT_D
inline __m256i ld32(const u8* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i ldu32(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void st32(u8* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline void stu32(u8* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void stn32(u8* p, __m256i v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }

// Below 256 bytes: one piece of each size for the bits of b, 128 down to 1, all unaligned.
void pieces256(const u8* s, u8* d, size_t b) {
    for (size_t piece = 128; piece >= 32; piece /= 2)
        if (b & piece) {
            for (size_t i = 0; i < piece; i += 32) stu32(d + i, ldu32(s + i));
            s += piece, d += piece;
        }
    pieces(s, d, b & 31, 16);
}

template <bool kAligned>
void loop256(const u8* s, u8* d, size_t b) {
    for (; b >= 256; b -= 256, s += 256, d += 256) {
        __m256i v[8];
        for (int i = 0; i < 8; ++i) v[i] = kAligned ? ld32(s + 32 * i) : ldu32(s + 32 * i);
        for (int i = 7; i >= 0; --i) st32(d + 32 * i, v[i]);
    }
    pieces256(s, d, b);
}

void loop64u(const u8* s, u8* d, size_t b) {
    for (; b >= 64; b -= 64, s += 64, d += 64) {
        __m128i a0 = ldu(s), a1 = ldu(s + 16), a2 = ldu(s + 32), a3 = ldu(s + 48);
        st(d, a0), st(d + 16, a1), st(d + 32, a2), st(d + 48, a3);
    }
    pieces256(s, d, b);
}

// From the end: the last 64 bytes unaligned when b is not a multiple of 64, then 64 bytes a step
// down to the start with aligned 16-byte stores.
template <bool kAligned>
void backward64(const u8* s, u8* d, size_t b) {
    if (b % 64) stu32(d + b - 64, ldu32(s + b - 64)), stu32(d + b - 32, ldu32(s + b - 32));
    for (size_t e = b & ~size_t(63); e;) {
        e -= 64;
        __m128i a3 = kAligned ? ld(s + e + 48) : ldu(s + e + 48), a2 = kAligned ? ld(s + e + 32) : ldu(s + e + 32);
        __m128i a1 = kAligned ? ld(s + e + 16) : ldu(s + e + 16), a0 = kAligned ? ld(s + e) : ldu(s + e);
        st(d + e + 48, a3), st(d + e + 32, a2), st(d + e + 16, a1), st(d + e, a0);
    }
}
#endif

}  // namespace

#if DSP_VARIANT_A
void* dsp_copy_kernel(const void* src, void* dst, size_t b) {
    const u8* s = static_cast<const u8*>(src);
    u8* d = static_cast<u8*>(dst);
    if (b == 0) return dst;
    if (b < 64) {
        small_copy(s, d, b);
        return dst;
    }
    if (addr(d) % 16) {
        size_t h = 16 - addr(d) % 16;
        stu(d, ldu(s));
        s += h, d += h, b -= h;
        if (b < 64) small_copy(s, d, b);
        else if (addr(s) % 16 == 0) aligned_loop(s, d, b);
        else if (b >= 512 * KiB) stream_or_loop(s, d, b);
        else unaligned_loop(s, d, b);
        return dst;
    }
    if (b >= 512 * KiB) stream_or_loop(s, d, b);
    else by_alignment(s, d, b);
    return dst;
}
#endif

#if DSP_VARIANT_B
void* dsp_copy_kernel(const void* src, void* dst, size_t b) {
    const u8* s = static_cast<const u8*>(src);
    u8* d = static_cast<u8*>(dst);
    if (b < 16) {
        small16(s, d, b);
        return dst;
    }
    if (b > 128 * KiB) {
        size_t size = leaf2_cache_size(nullptr);
        if (size && b > size / 2) {
            b -= align_dst16(s, d);
            b = stream16(s, d, b);
            stream_fence();
            small16(s, d, b);
            return dst;
        }
    }
    b -= align_dst16(s, d);
    if (b < 128) small128(s, d, b);
    else if (addr(s) % 16 == 0) loop128<true>(s, d, b);
    else loop128<false>(s, d, b);
    return dst;
}
#endif

#if DSP_VARIANT_C
void* dsp_copy_kernel(const void* src, void* dst, size_t b) {
    const u8* s = static_cast<const u8*>(src);
    u8* d = static_cast<u8*>(dst);
    if (b < 64) {
        small64(s, d, b);
        return dst;
    }
    if (addr(d) % 16) {
        size_t h = 16 - addr(d) % 16;
        stu(d, ldu(s));
        s += h, d += h, b -= h;
        if (b < 64) {
            small64(s, d, b);
            return dst;
        }
    }
    if (b >= 1 * MiB) {
        size_t size = leaf2_cache_size(nullptr);
        if (size && b >= size / 2) {
            stream_chunks(s, d, b, 64, small64);
            return dst;
        }
    }
    if (addr(s) % 16 == 0) {
        ptrdiff_t off = static_cast<ptrdiff_t>(addr(s) % 4096) - static_cast<ptrdiff_t>(addr(d) % 4096);
        if ((off > 0 && off <= 160) || off < -3936) forward64(s, d, b);
        else backward64(s, d, b);
        return dst;
    }
    if (addr(s) % 4 == 0) {
        size_t done = 0;
        switch (addr(s) % 16) {
            case 4: done = realigned<4>(s, d, b); break;
            case 8: done = realigned<8>(s, d, b); break;
            case 12: done = realigned<12>(s, d, b); break;
        }
        unaligned64(s + done, d + done, b - done);
        return dst;
    }
    unaligned64(s, d, b);
    return dst;
}
#endif

#if DSP_VARIANT_D
void* dsp_copy_kernel(const void* src, void* dst, size_t b) {
    const u8* s = static_cast<const u8*>(src);
    u8* d = static_cast<u8*>(dst);
    if (b < 256) {
        pieces256(s, d, b);
        return dst;
    }
    if (addr(d) % 32) {
        size_t h = 32 - addr(d) % 32;
        stu32(d, ldu32(s));
        s += h, d += h, b -= h;
    }
    if (addr(s) % 32 == 0) {
        if (b < 16 * KiB) loop256<true>(s, d, b);
        else backward64<true>(s, d, b);
    } else if (b >= 16 * KiB) {
        backward64<false>(s, d, b);
    } else if (addr(s) % 16 == 0) {
        loop256<false>(s, d, b);
    } else {
        loop64u(s, d, b);
    }
    return dst;
}

// Above the entry point's threshold and larger than the cache: 64-byte steps of non-temporal
// 32-byte stores from a 64-byte-aligned destination.
void* dsp_copy_stream_kernel(const void* src, void* dst, size_t b) {
    int32_t size = 0;
    if (b <= kCopyStreamFrom || dsp_get_cache_size(&size) != dsp_ok || size <= 0 || b <= size_t(size))
        return dsp_copy_kernel(src, dst, b);
    const u8* s = static_cast<const u8*>(src);
    u8* d = static_cast<u8*>(dst);
    if (addr(d) % 64) {
        size_t h = 64 - addr(d) % 64;
        stu32(d, ldu32(s)), stu32(d + 32, ldu32(s + 32));
        s += h, d += h, b -= h;
    }
    for (; b >= 64; b -= 64, s += 64, d += 64) {
        __m256i a0 = ldu32(s), a1 = ldu32(s + 32);
        stn32(d, a0), stn32(d + 32, a1);
    }
    if (b & 32) stn32(d, ldu32(s)), s += 32, d += 32;
    if (b & 16) stn(d, ldu(s)), s += 16, d += 16;
    pieces(s, d, b & 15, 16);
    stream_fence();
    return dst;
}
#endif

// Overlapping ranges: every block is loaded whole before it is stored, and the copy runs away
// from the bytes it has not read yet (forward when dst is below src, backward otherwise).
void* dsp_move_kernel(const void* src, void* dst, size_t b) {
    const u8* s = static_cast<const u8*>(src);
    u8* d = static_cast<u8*>(dst);
    if (d == s || b == 0) return dst;
    if (addr(d) < addr(s)) {
        size_t i = 0;
        for (; i + 64 <= b; i += 64) {
            __m128i a0 = ldu(s + i), a1 = ldu(s + i + 16), a2 = ldu(s + i + 32), a3 = ldu(s + i + 48);
            stu(d + i, a0), stu(d + i + 16, a1), stu(d + i + 32, a2), stu(d + i + 48, a3);
        }
        for (; i + 16 <= b; i += 16) stu(d + i, ldu(s + i));
        for (; i < b; ++i) d[i] = s[i];
    } else {
        size_t e = b;
        for (; e >= 64; e -= 64) {
            __m128i a3 = ldu(s + e - 16), a2 = ldu(s + e - 32), a1 = ldu(s + e - 48), a0 = ldu(s + e - 64);
            stu(d + e - 16, a3), stu(d + e - 32, a2), stu(d + e - 48, a1), stu(d + e - 64, a0);
        }
        for (; e >= 16; e -= 16) stu(d + e - 16, ldu(s + e - 16));
        while (e) --e, d[e] = s[e];
    }
    return dst;
}

}  // namespace mem
}  // namespace DSP_NS
