// Multi-byte fields of container input.
#pragma once

#include <cstdint>

namespace UMC {

// Bytes are widened to unsigned before the shift, so a top byte of 0x80 or more cannot overflow a
// signed int.
inline uint32_t ReadBE16(const uint8_t* b) { return uint32_t(b[0]) << 8 | b[1]; }
inline uint32_t ReadBE32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
inline uint32_t ReadLE32(const uint8_t* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }

}  // namespace UMC
