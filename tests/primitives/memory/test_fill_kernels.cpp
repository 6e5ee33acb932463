// The fill kernels that no entry point uses (16-, 64- and 128-bit element fills of builds A-C,
// 16-bit and byte fills of build D), called directly, against writing each element alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "memory_test_util.h"
#include "primitives/cpu/fake_cpu.h"

// Calls each fill kernel directly and compares a whole guarded area with a pattern written byte by
// byte. The kernels differ in signature, so a table wraps each in one call that takes the element
// as raw bytes, and the fixture runs a single case on an arena and generator shared by the cases
// of a test. One test sweeps small counts over many addresses, the other takes blocks just over 1
// MiB under two pretend processors.
#define MEMTEST_DECLARE_FILLS(ns)                                                  \
    namespace ns::mem {                                                            \
    void* dsp_fill16_kernel(const uint16_t* value, void* dst, size_t n);           \
    void* dsp_fill32_kernel(const uint32_t* value, void* dst, size_t n);           \
    void* dsp_fill64_kernel(const uint64_t* value, void* dst, size_t n);           \
    void* dsp_fill128_kernel(const void* value, void* dst, size_t n);              \
    }
MEMTEST_DECLARE_FILLS(dsp_vA)
MEMTEST_DECLARE_FILLS(dsp_vB)
MEMTEST_DECLARE_FILLS(dsp_vC)
namespace dsp_vD::mem {
void* dsp_fill16_kernel(uint16_t value, void* dst, size_t n);
void* dsp_fill8_kernel(uint8_t value, void* dst, size_t b);
}

namespace {

using namespace memtest;

// One fill: element size, and the call of build b (only A-C, or only D).
struct Fill {
    const char* name;
    size_t elem;
    bool d_only;
    void (*call)(int build, const uint8_t* value, uint8_t* dst, size_t n);
};

// The kernels are template arguments, so each instantiation is a plain function that fits the
// table's pointer. An index other than 0 or 1 selects C, so callers must filter out build D first.
template <typename T, void* (*A)(const T*, void*, size_t), void* (*B)(const T*, void*, size_t),
          void* (*C)(const T*, void*, size_t)>
void call_abc(int b, const uint8_t* value, uint8_t* dst, size_t n) {
    T v;
    std::memcpy(&v, value, sizeof v);
    (b == 0 ? A : b == 1 ? B : C)(&v, dst, n);
}

struct V128 {
    uint8_t b[16];
};

void call_fill128(int b, const uint8_t* value, uint8_t* dst, size_t n) {
    V128 v;  // a copy, so the kernel cannot rely on the caller's alignment
    std::memcpy(v.b, value, 16);
    (b == 0 ? dsp_vA::mem::dsp_fill128_kernel : b == 1 ? dsp_vB::mem::dsp_fill128_kernel
                                                        : dsp_vC::mem::dsp_fill128_kernel)(v.b, dst, n);
}

const Fill kFills[] = {
    {"fill16", 2, false, call_abc<uint16_t, dsp_vA::mem::dsp_fill16_kernel, dsp_vB::mem::dsp_fill16_kernel, dsp_vC::mem::dsp_fill16_kernel>},
    {"fill32", 4, false, call_abc<uint32_t, dsp_vA::mem::dsp_fill32_kernel, dsp_vB::mem::dsp_fill32_kernel, dsp_vC::mem::dsp_fill32_kernel>},
    {"fill64", 8, false, call_abc<uint64_t, dsp_vA::mem::dsp_fill64_kernel, dsp_vB::mem::dsp_fill64_kernel, dsp_vC::mem::dsp_fill64_kernel>},
    {"fill128", 16, false, call_fill128},
    {"fill16 (D)", 2, true, [](int, const uint8_t* v, uint8_t* d, size_t n) {
         uint16_t x;
         std::memcpy(&x, v, 2);
         dsp_vD::mem::dsp_fill16_kernel(x, d, n);
     }},
    {"fill8 (D)", 1, true, [](int, const uint8_t* v, uint8_t* d, size_t n) { dsp_vD::mem::dsp_fill8_kernel(*v, d, n); }},
};

class FillKernels : public ::testing::Test {
protected:
    void run(const Fill& f, int b, size_t off, size_t n) {
        constexpr size_t kGuard = 32;
        const size_t bytes = f.elem * n, span = bytes + 2 * kGuard + off;
        // Growing replaces the arena's storage, so this has to come before any pointer into it is
        // taken.
        if (arena_.room() < span) arena_ = Arena(span);
        uint8_t* area = arena_.base() - kGuard;
        fill_random(area, span, rng_);
        // The snapshot keeps the random bytes around the target, so a stray write within 32 bytes
        // of either end shows up as a difference.
        std::vector<uint8_t> want(area, area + span);
        uint8_t value[16];
        fill_random(value, 16, rng_);
        // The pattern starts at the destination, not at an aligned address: with 2-byte elements
        // at offset 1, the first byte written is still value[0].
        for (size_t i = 0; i < bytes; ++i) want[kGuard + off + i] = value[i % f.elem];
        f.call(b, value, arena_.base() + off, n);
        ASSERT_EQ(std::memcmp(area, want.data(), span), 0) << f.name << " build " << kBuildName[b] << " +" << off << " n=" << n;
    }
    std::mt19937 rng_{2024};
    Arena arena_{8192};
};

TEST_F(FillKernels, EveryAddressAndCount) {
    std::vector<size_t> counts;
    for (size_t n = 1; n <= 80; ++n) counts.push_back(n);
    for (size_t n : {255, 256, 257, 1023, 1025}) counts.push_back(n);
    for (const Fill& f : kFills)
        for (int b = 0; b < kBuilds; ++b) {
            // For an entry with d_only false, b = 3 is skipped and 0 to 2 go on; for a D entry
            // only b = 3 goes on.
            if ((b == 3) != f.d_only || !build_runs(b)) continue;
            for (size_t off = 0; off < 34; ++off)
                for (size_t n : counts) {
                    run(f, b, off, n);
                    // A failed ASSERT leaves only run itself, so the loops must stop here.
                    if (HasFailure()) return;
                }
        }
}

TEST_F(FillKernels, LargeBlocksWithAndWithoutStreaming) {
    fake::Cpu intel;
    intel.intel(2).leaf2(0x00000001, 0, 0, 0x00000043);  // 512 KiB
    fake::Cpu amd;
    amd.amd(2).leaf2(0x00000001, 0, 0, 0x00000043);
    for (fake::Cpu* cpu : {&intel, &amd})
        for (const Fill& f : kFills)
            for (int b = 0; b < kBuilds; ++b) {
                if ((b == 3) != f.d_only || !build_runs(b)) continue;
                fake::Scoped seam(*cpu);
                for (size_t off : {size_t(0), f.elem / 2, size_t(3)}) {
                    // Rounds up past 1 MiB: 1048638 / 16 + 1 = 65540 elements, or 1048640 bytes;
                    // the byte fill gets 1048639.
                    run(f, b, off, (1024 * 1024 + 16 * 3 + 14) / f.elem + 1);
                    if (HasFailure()) return;
                }
            }
    // Matching bytes cannot show that the cache size was asked for; one leaf-2 query from any
    // kernel run under this processor satisfies the check.
    EXPECT_GT(intel.calls_by_leaf[2], 0);
}

}  // namespace
