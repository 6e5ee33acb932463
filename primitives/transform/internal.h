// Helpers shared by the transform sources of one build (variant sources only).
#pragma once

#include <cstdint>
#include <cstring>

#include "primitives/core/builds.h"
#include "primitives/transform/records.h"
#include "primitives/transform/tables.h"

#ifndef DSP_NS
#error "internal.h belongs to the variant sources"
#endif

namespace DSP_NS {

// Records start at the buffer's address rounded up to a power of two.
template <typename T>
inline T* align_up(T* p, uintptr_t a) {
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

inline uint32_t load_u32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace DSP_NS
