// Leaf-2 cache lookup of the streaming kernels: asked anew on every call that reaches it.
#include "primitives/core/cpu.h"
#include "primitives/memory/kernels.h"

namespace DSP_NS {
namespace mem {

namespace {

// (descriptor, size code) pairs, largest size first, ended by a zero pair:
// size = (code >> 4) << ((code & 15) + 18).
const uint8_t dsp_fill_cache_table[][2] = {
    {0xEC, 0xC3},
    {0xEB, 0x93},
    {0x4D, 0x16},
    {0xEA, 0x34}, {0x4C, 0x34},
    {0xE4, 0x15}, {0xDE, 0x15}, {0x4B, 0x15}, {0x47, 0x15},
    {0x4E, 0x33}, {0x4A, 0x33},
    {0xE3, 0x14}, {0xDD, 0x14}, {0xD8, 0x14}, {0x49, 0x14}, {0x29, 0x14}, {0x46, 0x14},
    {0x48, 0x32},
    {0xE2, 0x13}, {0xDC, 0x13}, {0xD7, 0x13}, {0xD2, 0x13}, {0x25, 0x13}, {0x7D, 0x13}, {0x85, 0x13}, {0x45, 0x13},
    {0xD6, 0x12}, {0xD1, 0x12}, {0x23, 0x12}, {0x87, 0x12}, {0x7C, 0x12}, {0x78, 0x12}, {0x84, 0x12}, {0x44, 0x12},
    {0xD0, 0x11}, {0x22, 0x11}, {0x7B, 0x11}, {0x80, 0x11}, {0x86, 0x11}, {0x3E, 0x11}, {0x7F, 0x11}, {0x83, 0x11},
    {0x43, 0x11},
    {0, 0},
};

}  // namespace

// Returns the size in bytes of the largest cache whose descriptor is in the table, or 0 for
// another vendor, an unsupported leaf 2 reply or no match. On another vendor cores is left
// unwritten.
uint32_t leaf2_cache_size(uint32_t* cores) {
    uint32_t r[4];
    dsp_cpuid(r, 0, 0);
    if (std::memcmp(&r[1], "Genu", 4) != 0 || std::memcmp(&r[3], "ineI", 4) != 0 ||
        std::memcmp(&r[2], "ntel", 4) != 0)
        return 0;
    if (cores) {
        *cores = 1;
        // Leaf 4 is asked only if the highest basic leaf reaches it; its top six bits hold the
        // core count minus one.
        if (r[0] >= 4) {
            uint32_t c[4];
            dsp_cpuid(c, 4, 0);
            *cores = (c[0] >> 26) + 1;
        }
    }
    dsp_cpuid(r, 2, 0);
    if ((r[0] & 0xFF) != 1) return 0;
    uint8_t bytes[16];
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        // A set top bit means the register holds no valid descriptors.
        if (r[i] >> 31) continue;
        // The low byte of EAX is a call count, not a descriptor, so at most 15 bytes are stored.
        for (int k = i == 0 ? 1 : 0; k < 4; ++k) bytes[count++] = static_cast<uint8_t>(r[i] >> (8 * k));
    }
    // Searching by table order makes the largest size win: code 0x16 gives 1 << 24, 16 MiB.
    for (const auto& e : dsp_fill_cache_table) {
        if (e[0] == 0) break;
        for (int k = 0; k < count; ++k)
            if (bytes[k] == e[0]) return uint32_t(e[1] >> 4) << ((e[1] & 15) + 18);
    }
    return 0;
}

}  // namespace mem
}  // namespace DSP_NS
