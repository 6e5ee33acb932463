// Helpers shared by the vector kernels of one build; included only by variant sources.
#pragma once

#include <emmintrin.h>
#include <pmmintrin.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if DSP_VARIANT_B || DSP_VARIANT_C || DSP_VARIANT_D
#include <tmmintrin.h>
#endif
#if DSP_VARIANT_C || DSP_VARIANT_D
#include <smmintrin.h>
#endif
#if DSP_VARIANT_D
#include <immintrin.h>
#endif

// Build A is SSE2; the few kernels that use the SSE3 unaligned load enable it per function.
#if DSP_VARIANT_A
#define DSP_SSE3 __attribute__((target("sse3")))
#else
#define DSP_SSE3
#endif

namespace DSP_NS {
namespace simd {

// Buffers may sit at any byte address, so scalar elements move through memcpy.
template <typename T>
inline T ld(const void* p, size_t i = 0) {
    T v;
    std::memcpy(&v, static_cast<const char*>(p) + i * sizeof(T), sizeof(T));
    return v;
}
template <typename T>
inline void st(void* p, size_t i, T v) {
    std::memcpy(static_cast<char*>(p) + i * sizeof(T), &v, sizeof(T));
}

inline uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Elements before the next 16-byte boundary of p (0 when p is on one); p a multiple of w.
inline size_t head_to_16(const void* p, size_t w) { return ((16 - addr(p) % 16) % 16) / w; }

inline __m128i load_a(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i load_u(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store_a(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline void store_u(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
DSP_SSE3 inline __m128i load_dq(const void* p) { return _mm_lddqu_si128(static_cast<const __m128i*>(p)); }

inline int32_t sat16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

}  // namespace simd
}  // namespace DSP_NS
