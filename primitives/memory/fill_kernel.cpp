// Zero and 32-bit fill kernels of one build: 16-byte (D: 32-byte) aligned stores, and
// non-temporal stores for blocks larger than the processor's cache.
#include <immintrin.h>

#include "primitives/core/cpu.h"
#include "primitives/memory/kernels.h"

namespace DSP_NS {
namespace mem {

namespace {

typedef uint8_t u8;

inline void st(u8* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void stu(u8* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void stn(u8* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

#if !DSP_VARIANT_D
// Tail of r bytes (below 16): two overlapping 8- or 4-byte stores, or single bytes.
inline void tail_fill(u8* d, size_t r) {
    if (r >= 8) {
        put<uint64_t>(d + r - 8, 0);
        if (r > 8) put<uint64_t>(d, 0);
    } else if (r >= 4) {
        put<uint32_t>(d + r - 4, 0);
        if (r > 4) put<uint32_t>(d, 0);
    } else {
        for (size_t i = 0; i < r; ++i) d[i] = 0;
    }
}

// From a 16-byte-aligned dst: 64 bytes a step, up to three 16-byte stores, the tail.
void zero_aligned(u8* d, size_t b) {
    const __m128i z = _mm_setzero_si128();
    for (; b >= 64; b -= 64, d += 64) st(d, z), st(d + 16, z), st(d + 32, z), st(d + 48, z);
    for (; b >= 16; b -= 16, d += 16) st(d, z);
    tail_fill(d, b);
}

// The zero fill of builds A, B and C (B has two copies of it: Copy 0 and 1).
template <int Copy>
[[gnu::noinline]] void* zero_fill(void* dst, size_t b) {
    u8* d = static_cast<u8*>(dst);
    if (b < 16) {
        tail_fill(d, b);
        return dst;
    }
    if (size_t h = (16 - addr(d) % 16) % 16) {
        if (h & 1) *d = 0, d += 1;
        if (h & 2) put<uint16_t>(d, 0), d += 2;
        if (h & 4) put<uint32_t>(d, 0), d += 4;
        if (h & 8) put<uint64_t>(d, 0), d += 8;
        b -= h;
        if (b == 0) return dst;
    }
    if (b > 512 * KiB) {
        size_t size = leaf2_cache_size(nullptr);
        if (size && b >= size) {
            const __m128i z = _mm_setzero_si128();
            for (; b >= 16; b -= 16, d += 16) stn(d, z);
            _mm_sfence();
            tail_fill(d, b);
            return dst;
        }
    }
    zero_aligned(d, b);
    return dst;
}

// The last 4, 8 or 12 bytes of a 32-bit fill.
inline void fill_tail(u8* d, size_t b, uint64_t pair) {
    if (b == 12) put(d, pair), put(d + 4, pair);
    else if (b == 8) put(d, pair);
    else if (b == 4) put(d, uint32_t(pair));
}

// From a 16-byte-aligned dst: 64 bytes a step, up to three 16-byte stores, the tail.
void fill_aligned(u8* d, size_t b, __m128i pattern, uint64_t pair) {
    for (; b >= 64; b -= 64, d += 64) st(d, pattern), st(d + 16, pattern), st(d + 32, pattern), st(d + 48, pattern);
    for (; b >= 16; b -= 16, d += 16) st(d, pattern);
    fill_tail(d, b, pair);
}
#endif

#if DSP_VARIANT_D
inline void st32(u8* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline void stu32(u8* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void stn32(u8* p, __m256i v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }

// A 32-byte pattern of a repeating element; the ordinary stores take its leading bytes.
struct Pattern {
    __m256i v;
    uint64_t pair;  // the first 8 bytes
};

// Below 256 bytes: one store of each size for the bits of b, 128 down to 1 (the fill's element
// size bounds the smallest), all unaligned.
void pieces(u8* d, size_t b, const Pattern& p) {
    for (size_t piece = 128; piece >= 32; piece /= 2)
        if (b & piece) {
            for (size_t i = 0; i < piece; i += 32) stu32(d + i, p.v);
            d += piece;
        }
    if (b & 16) stu(d, _mm256_castsi256_si128(p.v)), d += 16;
    if (b & 8) put(d, p.pair), d += 8;
    if (b & 4) put(d, uint32_t(p.pair)), d += 4;
    if (b & 2) put(d, uint16_t(p.pair)), d += 2;
    if (b & 1) *d = uint8_t(p.pair);
}

void fill_d(u8* d, size_t b, const Pattern& p) {
    if (b < 256) return pieces(d, b, p);
    if (size_t h = addr(d) % 32) {
        stu32(d, p.v);
        d += 32 - h, b -= 32 - h;
    }
    if (b < 32 * KiB) {
        for (; b >= 256; b -= 256, d += 256)
            for (int i = 7; i >= 0; --i) st32(d + 32 * i, p.v);
        return pieces(d, b, p);
    }
    if (b % 64) stu32(d + b - 64, p.v), stu32(d + b - 32, p.v);
    const __m128i v = _mm256_castsi256_si128(p.v);
    for (size_t e = b & ~size_t(63); e;) {
        e -= 64;
        st(d + e + 48, v), st(d + e + 32, v), st(d + e + 16, v), st(d + e, v);
    }
}

// 64 bytes a step of non-temporal 32-byte stores from a 64-byte-aligned dst; 32 and 16 bytes of
// the rest non-temporal too, the last bytes ordinary; a store fence.
void fill_stream(u8* d, size_t b, const Pattern& p) {
    if (size_t h = addr(d) % 64) {
        stu32(d, p.v), stu32(d + 32, p.v);
        d += 64 - h, b -= 64 - h;
    }
    for (; b >= 64; b -= 64, d += 64) stn32(d, p.v), stn32(d + 32, p.v);
    if (b & 32) stn32(d, p.v), d += 32;
    if (b & 16) stn(d, _mm256_castsi256_si128(p.v)), d += 16;
    pieces(d, b & 15, p);
    _mm_sfence();
}

Pattern pattern32(uint32_t v) { return {_mm256_set1_epi32(int32_t(v)), (uint64_t(v) << 32) | v}; }

bool streams(size_t b) {
    int32_t size = 0;
    return dsp_get_cache_size(&size) == dsp_ok && size > 0 && b > size_t(size);
}
#endif

}  // namespace

#if DSP_VARIANT_D
void* dsp_zero_fill_kernel(void* dst, size_t b) {
    fill_d(static_cast<u8*>(dst), b, pattern32(0));
    return dst;
}

void* dsp_zero_fill_stream_kernel(void* dst, size_t b) {
    if (b <= kZeroStreamFrom || !streams(b)) return dsp_zero_fill_kernel(dst, b);
    fill_stream(static_cast<u8*>(dst), b, pattern32(0));
    return dst;
}

// A dst that is not a multiple of 4 is filled element by element.
void* dsp_fill32_kernel(uint32_t value, void* dst, size_t n) {
    u8* d = static_cast<u8*>(dst);
    if (addr(d) % 4) {
        for (size_t i = 0; i < n; ++i) put(d + 4 * i, value);
        return dst;
    }
    fill_d(d, 4 * n, pattern32(value));
    return dst;
}

void* dsp_fill32_stream_kernel(uint32_t value, void* dst, size_t n) {
    size_t b = 4 * n;
    if (b <= kFillStreamFrom || addr(dst) % 4 || !streams(b)) return dsp_fill32_kernel(value, dst, n);
    fill_stream(static_cast<u8*>(dst), b, pattern32(value));
    return dst;
}
#else
void* dsp_zero_fill_kernel(void* dst, size_t b) { return zero_fill<0>(dst, b); }
#if DSP_VARIANT_B
void* dsp_zero_fill_kernel_s3(void* dst, size_t b) { return zero_fill<1>(dst, b); }
#endif

void* dsp_fill32_kernel(const uint32_t* value, void* dst, size_t n) {
    uint32_t v = *value;
    u8* d = static_cast<u8*>(dst);
    if (addr(d) & 1) {
        for (size_t i = 0; i < n; ++i) put(d + 4 * i, v);
        return dst;
    }
    if (addr(d) & 2) {
        // First and last element whole; the rest is the value turned by 16 bits from dst + 2.
        put(d, v);
        put(d + 4 * (n - 1), v);
        if (--n == 0) return dst;
        v = (v >> 16) | (v << 16);
        d += 2;
    }
    const __m128i pattern = _mm_set1_epi32(int32_t(v));
    const uint64_t pair = (uint64_t(v) << 32) | v;
    if (n > 0x40000) {
        for (; addr(d) % 16; --n, d += 4) put(d, v);
        size_t size = leaf2_cache_size(nullptr);
        if (size && n > size / 4) {
            for (; n >= 4; n -= 4, d += 16) stn(d, pattern);
            _mm_sfence();
            fill_tail(d, 4 * n, pair);
            return dst;
        }
        fill_aligned(d, 4 * n, pattern, pair);
        return dst;
    }
    size_t b = 4 * n;
    if (b < 16) {
        fill_tail(d, b, pair);
        return dst;
    }
    stu(d, pattern);
    size_t h = 16 - addr(d) % 16;
    fill_aligned(d + h, b - h, pattern, pair);
    return dst;
}

void* dsp_fill32_value(uint32_t value, void* dst, size_t n) { return dsp_fill32_kernel(&value, dst, n); }
#endif

}  // namespace mem
}  // namespace DSP_NS
