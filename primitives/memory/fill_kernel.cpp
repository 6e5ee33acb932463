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
            stream_fence();
            tail_fill(d, b);
            return dst;
        }
    }
    zero_aligned(d, b);
    return dst;
}

// A 16-byte pattern of an element of E bytes (2, 4, 8 or 16), repeated.
template <size_t E>
struct Pattern16 {
    u8 bytes[16];
    explicit Pattern16(const void* value) {
        for (size_t i = 0; i < 16; i += E) std::memcpy(bytes + i, value, E);
    }
    // The element as seen from half an element further on.
    void turn_half() {
        u8 t[E];
        for (size_t i = 0; i < E; ++i) t[i] = bytes[(i + E / 2) % E];
        for (size_t i = 0; i < 16; i += E) std::memcpy(bytes + i, t, E);
    }
    __m128i vec() const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }
};

// The last bytes (below 16, a multiple of E) by their bits: 8, 4 and 2 bytes.
template <size_t E>
inline void fill_tail(u8* d, size_t b, const Pattern16<E>& p) {
    if (b & 8) std::memcpy(d, p.bytes, 8), d += 8;
    if (b & 4) std::memcpy(d, p.bytes, 4), d += 4;
    if (b & 2) std::memcpy(d, p.bytes, 2);
}

// From a 16-byte-aligned dst: 64 bytes a step, up to three 16-byte stores, the tail.
template <size_t E>
void fill_aligned(u8* d, size_t b, const Pattern16<E>& p) {
    const __m128i v = p.vec();
    for (; b >= 64; b -= 64, d += 64) st(d, v), st(d + 16, v), st(d + 32, v), st(d + 48, v);
    for (; b >= 16; b -= 16, d += 16) st(d, v);
    fill_tail(d, b, p);
}

// The element fills of builds A, B and C. A dst half an element past a multiple of the element
// size gets the first and last element whole and the rest as the half-turned element from
// dst + E/2; any other misaligned dst is filled element by element. Blocks above 1 MiB stream
// when they are larger than the leaf-2 cache size.
template <size_t E>
void* fill_elements(const void* value, void* dst, size_t n) {
    u8* d = static_cast<u8*>(dst);
    Pattern16<E> p(value);
    if (size_t mis = addr(d) % E) {
        if (E == 2 || mis != E / 2) {
            for (size_t i = 0; i < n; ++i) std::memcpy(d + E * i, value, E);
            return dst;
        }
        std::memcpy(d, value, E);
        std::memcpy(d + E * (n - 1), value, E);
        if (--n == 0) return dst;
        p.turn_half();
        d += E / 2;
    }
    if (n > MiB / E) {
        for (; addr(d) % 16; --n, d += E) std::memcpy(d, p.bytes, E);
        size_t size = leaf2_cache_size(nullptr);
        if (size && n > size / E) {
            const __m128i v = p.vec();
            size_t b = E * n;
            for (; b >= 16; b -= 16, d += 16) stn(d, v);
            stream_fence();
            fill_tail(d, b, p);
            return dst;
        }
        fill_aligned(d, E * n, p);
        return dst;
    }
    size_t b = E * n;
    if (b < 16) {
        fill_tail(d, b, p);
        return dst;
    }
    stu(d, p.vec());
    size_t h = 16 - addr(d) % 16;
    fill_aligned(d + h, b - h, p);
    return dst;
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
    stream_fence();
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

void* dsp_fill16_kernel(uint16_t value, void* dst, size_t n) {
    u8* d = static_cast<u8*>(dst);
    if (addr(d) % 2) {
        for (size_t i = 0; i < n; ++i) put(d + 2 * i, value);
        return dst;
    }
    fill_d(d, 2 * n, {_mm256_set1_epi16(int16_t(value)), 0x0001000100010001ull * value});
    return dst;
}

void* dsp_fill8_kernel(uint8_t value, void* dst, size_t b) {
    fill_d(static_cast<u8*>(dst), b, {_mm256_set1_epi8(int8_t(value)), 0x0101010101010101ull * value});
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

void* dsp_fill16_kernel(const uint16_t* value, void* dst, size_t n) { return fill_elements<2>(value, dst, n); }
void* dsp_fill32_kernel(const uint32_t* value, void* dst, size_t n) { return fill_elements<4>(value, dst, n); }
void* dsp_fill64_kernel(const uint64_t* value, void* dst, size_t n) { return fill_elements<8>(value, dst, n); }
void* dsp_fill128_kernel(const void* value, void* dst, size_t n) { return fill_elements<16>(value, dst, n); }

void* dsp_fill32_value(uint32_t value, void* dst, size_t n) { return dsp_fill32_kernel(&value, dst, n); }
#endif

}  // namespace mem
}  // namespace DSP_NS
