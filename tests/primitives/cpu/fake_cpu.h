// A pretend processor behind the CPUID/XGETBV seam, for tests that need another vendor, other
// features or other cache descriptions than the machine running them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "primitives/core/cpu.h"
#include "primitives/core/cpu_seam.h"

namespace fake {

using Regs = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX

struct Cpu {
    std::map<std::pair<uint32_t, uint32_t>, Regs> leaves;  // (leaf, sub-leaf); sub-leaf 0 for most
    uint64_t xcr0 = 6;                                    // SSE and AVX state enabled
    int cpuid_calls = 0;
    std::map<uint32_t, int> calls_by_leaf;

    Regs& leaf(uint32_t l, uint32_t sub = 0) { return leaves[{l, sub}]; }

    // Leaf 0: highest standard leaf and the 12-byte vendor string in EBX, EDX, ECX.
    Cpu& vendor(const char* name, uint32_t max_leaf) {
        Regs& r = leaf(0);
        r[0] = max_leaf;
        std::memcpy(&r[1], name, 4);
        std::memcpy(&r[3], name + 4, 4);
        std::memcpy(&r[2], name + 8, 4);
        return *this;
    }
    Cpu& intel(uint32_t max_leaf = 0xD) { return vendor("GenuineIntel", max_leaf); }
    Cpu& amd(uint32_t max_leaf = 0xD) { return vendor("AuthenticAMD", max_leaf); }
    Cpu& leaf1(uint32_t ecx, uint32_t edx, uint32_t eax = 0x000306C3, uint32_t ebx = 0) {
        leaf(1) = {eax, ebx, ecx, edx};
        return *this;
    }
    // Leaf 2: AL = 1, then the given register contents.
    Cpu& leaf2(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
        leaf(2) = {eax, ebx, ecx, edx};
        return *this;
    }
    // Leaf 4 sub-leaf: type (1 data, 2 instruction, 3 unified), level, geometry.
    Cpu& cache4(uint32_t sub, uint32_t type, uint32_t level, uint32_t line, uint32_t partitions, uint32_t ways,
                uint32_t sets, uint32_t cores_minus_1 = 0) {
        leaf(4, sub) = {type | (level << 5) | (cores_minus_1 << 26),
                        (line - 1) | ((partitions - 1) << 12) | ((ways - 1) << 22), sets - 1, 0};
        return *this;
    }
};

inline Cpu*& current() {
    static Cpu* cpu = nullptr;
    return cpu;
}

inline void cpuid(uint32_t* regs, uint32_t leaf, uint32_t sub) {
    Cpu& c = *current();
    ++c.cpuid_calls;
    ++c.calls_by_leaf[leaf];
    auto it = c.leaves.find({leaf, leaf == 4 ? sub : 0});
    Regs r = it == c.leaves.end() ? Regs{0, 0, 0, 0} : it->second;
    std::memcpy(regs, r.data(), 16);
}

inline uint64_t xgetbv(uint32_t) { return current()->xcr0; }

// Puts the processor behind the seam for the scope and everything back as at load afterwards.
class Scoped {
public:
    explicit Scoped(Cpu& cpu) {
        dsp_seam_reset_all();
        current() = &cpu;
        dsp_seam_set_cpuid(fake::cpuid);
        dsp_seam_set_xgetbv(fake::xgetbv);
    }
    ~Scoped() {
        dsp_seam_reset_all();
        current() = nullptr;
    }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
};

// Leaf-1 feature bits by name.
namespace ecx {
constexpr uint32_t sse3 = 1u << 0, pclmul = 1u << 1, ssse3 = 1u << 9, sse41 = 1u << 19, sse42 = 1u << 20,
                   movbe = 1u << 22, aes = 1u << 25, osxsave = 1u << 27, avx = 1u << 28;
}
namespace edx {
constexpr uint32_t tsc = 1u << 4, mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26, htt = 1u << 28;
constexpr uint32_t base = mmx | sse | sse2;
}

}  // namespace fake
