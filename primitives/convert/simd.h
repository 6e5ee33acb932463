// Helpers shared by the convert kernels of one build: unaligned scalar moves, the MXCSR
// rounding guard and the upper-register clearing of the AVX build.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if DSP_VARIANT_D
#include <immintrin.h>
#endif

namespace DSP_NS {
namespace cvt {

inline uint16_t ld16(const void* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t ld32(const void* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t ld64(const void* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline float ldf(const void* p) { float v; std::memcpy(&v, p, 4); return v; }
inline void st16(void* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void st32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void st64(void* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void stf(void* p, float v) { std::memcpy(p, &v, 4); }

inline uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline bool aligned16(const void* p) { return (addr(p) & 15) == 0; }

constexpr float float_from_bits(uint32_t b) { return __builtin_bit_cast(float, b); }

// Leaves the upper halves of the 256-bit registers clean on the way out of an AVX kernel.
struct upper_clear {
    upper_clear() = default;
    upper_clear(const upper_clear&) = delete;
    upper_clear& operator=(const upper_clear&) = delete;
    ~upper_clear() {
#if DSP_VARIANT_D
        _mm256_zeroupper();
#endif
    }
};

// Float-to-integer conversions round to nearest even whatever the caller chose: MXCSR's
// rounding control is cleared for the guard's lifetime, only when it is not already nearest,
// and the caller's whole register is put back. The asm statements carry a memory clobber so
// that no load or store of the kernel moves across them.
class round_nearest {
public:
    round_nearest() {
        asm volatile("stmxcsr %0" : "=m"(saved_) : : "memory");
        if (saved_ & 0x6000u) {
            uint32_t v = saved_ & 0x9FFFu;
            asm volatile("ldmxcsr %0" : : "m"(v) : "memory");
            changed_ = true;
        }
    }
    ~round_nearest() {
        if (changed_) asm volatile("ldmxcsr %0" : : "m"(saved_) : "memory");
    }
    round_nearest(const round_nearest&) = delete;
    round_nearest& operator=(const round_nearest&) = delete;

private:
    uint32_t saved_;
    bool changed_ = false;
    upper_clear upper_;  // destroyed after the restore
};

}  // namespace cvt
}  // namespace DSP_NS
