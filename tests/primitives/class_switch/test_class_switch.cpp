// Switching the processor class changes which build the entry points run, from the next call on.
// The builds' large copies are told apart by how they ask about the cache: build A reads leaf 2
// and the cores per package (leaf 4, sub-leaf 0); B reads leaf 2 from 128 KiB, C only from
// 1 MiB; D asks the cache-size query, which scans leaf 4 and never reads leaf 2.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/core/cpu.h"
#include "primitives/core/dispatch.h"
#include "primitives/cpu/fake_cpu.h"
#include "primitives/dsp.h"
#include "support/skips.h"

namespace {

using namespace fake;

struct Seen {
    int leaf2, leaf4;
};

// One entry-point copy of `bytes` on the pretend processor; the result is checked against memcpy.
Seen copy_through_entry(Cpu& cpu, size_t bytes) {
    std::vector<uint8_t> src(bytes), dst(bytes + 1, 0xEE);
    for (size_t i = 0; i < bytes; ++i) src[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    cpu.calls_by_leaf.clear();
    EXPECT_EQ(dsp_copy_bytes(src.data(), dst.data() + 1, static_cast<int32_t>(bytes)), dsp_ok);
    EXPECT_EQ(std::memcmp(src.data(), dst.data() + 1, bytes), 0);
    EXPECT_EQ(dst[0], 0xEE);
    return {cpu.calls_by_leaf[2], cpu.calls_by_leaf[4]};
}

// Intel with AVX, a 1 MiB unified cache in leaf 4 and a 512 KiB descriptor in leaf 2.
Cpu intel(uint32_t ecx) {
    Cpu cpu;
    cpu.intel(4).leaf1(ecx, edx::base);
    cpu.leaf2(0x00000001, 0, 0, 0x00000043);
    cpu.cache4(0, 3, 2, 64, 1, 16, 1024);
    return cpu;
}

TEST(ClassSwitch, EntryPointsFollowTheClass) {
    __builtin_cpu_init();
    ASSERT_EQ(dsp_cpu_class.load(), 0);
    const uint32_t kAvx = ecx::sse3 | ecx::ssse3 | ecx::sse41 | ecx::sse42 | ecx::osxsave | ecx::avx;
    Cpu cpu = intel(kAvx);
    Scoped seam(cpu);
    const size_t kLarge = 1536 * 1024, kMedium = 600 * 1024;

    Seen a = copy_through_entry(cpu, kLarge);  // build A at the load-time class
    EXPECT_EQ(a.leaf2, 1);
    EXPECT_EQ(a.leaf4, 1);

    if (testsupport::BuildRuns(3)) {
        EXPECT_EQ(dsp_detect_cpu_class(), dsp_ok);
        ASSERT_EQ(dsp_cpu_class.load(), 5);
        Seen d = copy_through_entry(cpu, kLarge);
        EXPECT_EQ(d.leaf2, 0);
        EXPECT_EQ(d.leaf4, 2);  // sub-leaf 0, then the end marker
        d = copy_through_entry(cpu, kLarge);
        EXPECT_EQ(d.leaf2 + d.leaf4, 0);  // the size is kept
    }
    if (testsupport::BuildRuns(2)) {
        EXPECT_EQ(dsp_select_cpu_class(37), dsp_ok);
        ASSERT_EQ(dsp_cpu_class.load(), 4);
        Seen c = copy_through_entry(cpu, kLarge);
        EXPECT_EQ(c.leaf2, 1);
        EXPECT_EQ(c.leaf4, 0);
        c = copy_through_entry(cpu, kMedium);
        EXPECT_EQ(c.leaf2, 0);
    }
    if (testsupport::BuildRuns(1)) {
        EXPECT_EQ(dsp_select_cpu_class(33), dsp_ok);
        ASSERT_EQ(dsp_cpu_class.load(), 2);
        Seen b = copy_through_entry(cpu, kMedium);
        EXPECT_EQ(b.leaf2, 1);
        EXPECT_EQ(b.leaf4, 0);
    }

    // Back to class 0 by detection on a processor with nothing past SSE2.
    Cpu plain = intel(0);
    Scoped seam2(plain);
    EXPECT_EQ(dsp_select_cpu_class(70), dsp_ok);
    EXPECT_EQ(dsp_detect_cpu_class(), dsp_warn_no_feature);
    ASSERT_EQ(dsp_cpu_class.load(), 0);
    Seen back = copy_through_entry(plain, kLarge);
    EXPECT_EQ(back.leaf2, 1);
    EXPECT_EQ(back.leaf4, 1);
}

}  // namespace
