// Kernels behind the copy, zero and fill entry points of one build, and the small helpers they
// share. Included only by variant sources: everything is inside the build's namespace.
#pragma once

#include <xmmintrin.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/core/builds.h"

namespace DSP_NS {
namespace mem {

// Byte counts are size_t: element counts up to 2^31 - 1 of any element size never wrap.

// The streaming thresholds of the cache lookups, in bytes.
constexpr size_t KiB = 1024, MiB = 1024 * 1024;

// Largest cache size among the processor's CPUID leaf-2 descriptors, from this build's own table;
// 0 when there is none (not GenuineIntel, AL not 1, no listed descriptor). With cores != null,
// also the cores per package from leaf 4 (1 when the processor has no leaf 4).
uint32_t leaf2_cache_size(uint32_t* cores);

// Blocks this build has written with non-temporal stores: the bytes are the same either way, so
// the tests read this to see which stores were used. Counted once a block, at its store fence.
extern std::atomic<uint32_t> streamed_blocks;
inline void stream_fence() {
    _mm_sfence();
    streamed_blocks.fetch_add(1, std::memory_order_relaxed);
}

// Copies b bytes; the ranges must not overlap. Return the destination.
void* dsp_copy_kernel(const void* src, void* dst, size_t b);
// Copies b bytes between ranges that may overlap, as memmove does.
void* dsp_move_kernel(const void* src, void* dst, size_t b);
void* dsp_zero_fill_kernel(void* dst, size_t b);
#if DSP_VARIANT_B
// Build B's zero fill exists twice: the second serves slot 3's own zero routine.
void* dsp_zero_fill_kernel_s3(void* dst, size_t b);
#endif
#if DSP_VARIANT_D
void* dsp_copy_stream_kernel(const void* src, void* dst, size_t b);
void* dsp_zero_fill_stream_kernel(void* dst, size_t b);
void* dsp_fill32_kernel(uint32_t value, void* dst, size_t n);
void* dsp_fill32_stream_kernel(uint32_t value, void* dst, size_t n);
// No caller in the library; kept with the other fills of this build.
void* dsp_fill16_kernel(uint16_t value, void* dst, size_t n);
void* dsp_fill8_kernel(uint8_t value, void* dst, size_t b);
constexpr size_t kZeroStreamFrom = 2 * MiB;  // streaming considered above these
constexpr size_t kCopyStreamFrom = 1 * MiB;
constexpr size_t kFillStreamFrom = 2 * MiB;
#else
void* dsp_fill32_kernel(const uint32_t* value, void* dst, size_t n);
void* dsp_fill32_value(uint32_t value, void* dst, size_t n);
// No caller in the library; kept with the other fills of this build.
void* dsp_fill16_kernel(const uint16_t* value, void* dst, size_t n);
void* dsp_fill64_kernel(const uint64_t* value, void* dst, size_t n);
void* dsp_fill128_kernel(const void* value, void* dst, size_t n);
#endif

inline bool ranges_overlap(const void* src, const void* dst, size_t b) {
    uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    return (d >= s ? d - s : s - d) < b;
}

inline uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Moves of 1 to 8 bytes through registers.
template <size_t N>
inline void move(const uint8_t* s, uint8_t* d) {
    uint8_t t[N];
    std::memcpy(t, s, N);
    std::memcpy(d, t, N);
}
template <typename T>
inline void put(uint8_t* d, T v) {
    std::memcpy(d, &v, sizeof v);
}

}  // namespace mem
}  // namespace DSP_NS
