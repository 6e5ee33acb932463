// Copy, zero and fill: every build against plain scalar loops and memmove, at odd addresses and
// lengths around every vector-width boundary, with the guard bytes around the range checked;
// overlapping copies in both directions; the argument checks; the streaming paths on pretend
// Intel processors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "memory_test_util.h"
#include "primitives/cpu/fake_cpu.h"
#include "primitives/core/dispatch.h"
#include "primitives/dsp.h"

namespace dsp_vA::mem { extern std::atomic<uint32_t> streamed_blocks; }
namespace dsp_vB::mem { extern std::atomic<uint32_t> streamed_blocks; }
namespace dsp_vC::mem { extern std::atomic<uint32_t> streamed_blocks; }
namespace dsp_vD::mem { extern std::atomic<uint32_t> streamed_blocks; }

namespace {

using namespace memtest;

// Blocks build b has written with non-temporal stores so far.
uint32_t streamed_blocks(int b) {
    std::atomic<uint32_t>* const counts[kBuilds] = {&dsp_vA::mem::streamed_blocks, &dsp_vB::mem::streamed_blocks,
                                                    &dsp_vC::mem::streamed_blocks, &dsp_vD::mem::streamed_blocks};
    return counts[b]->load();
}

using CopyBytes = dsp_status (*)(const uint8_t*, uint8_t*, int32_t);
using CopyI16 = dsp_status (*)(const int16_t*, int16_t*, int32_t);
using CopyI32 = dsp_status (*)(const int32_t*, int32_t*, int32_t);
using CopyF32 = dsp_status (*)(const float*, float*, int32_t);
using ZeroBytes = dsp_status (*)(uint8_t*, int32_t);
using ZeroI16 = dsp_status (*)(int16_t*, int32_t);
using ZeroI32 = dsp_status (*)(int32_t*, int32_t);
using ZeroF32 = dsp_status (*)(float*, int32_t);
using SetI32 = dsp_status (*)(uint32_t, int32_t*, int32_t);

const Builds<CopyBytes> kCopyBytes = MEMTEST_BUILDS(dsp_copy_bytes);
const Builds<CopyI16> kCopyI16 = MEMTEST_BUILDS(dsp_copy_i16);
const Builds<CopyI32> kCopyI32 = MEMTEST_BUILDS(dsp_copy_i32);
const Builds<CopyF32> kCopyF32 = MEMTEST_BUILDS(dsp_copy_f32);
const Builds<ZeroBytes> kZeroBytes = MEMTEST_BUILDS(dsp_zero_bytes);
const Builds<ZeroI16> kZeroI16 = MEMTEST_BUILDS(dsp_zero_i16);
const Builds<ZeroI32> kZeroI32 = MEMTEST_BUILDS(dsp_zero_i32);
const Builds<ZeroF32> kZeroF32 = MEMTEST_BUILDS(dsp_zero_f32);
const Builds<SetI32> kSetI32 = MEMTEST_BUILDS(dsp_set_i32);

// Every routine seen as one on bytes: (src, dst, element count); zero and fill ignore src.
struct Routine {
    const char* name;
    size_t elem;
    enum Kind { copy, zero, fill } kind;
    dsp_status (*call)(int build, const uint8_t* src, uint8_t* dst, int32_t n, uint32_t value);
};

template <typename T, const Builds<dsp_status (*)(const T*, T*, int32_t)>& B>
dsp_status call_copy(int b, const uint8_t* s, uint8_t* d, int32_t n, uint32_t) {
    return B.fn[b](reinterpret_cast<const T*>(s), reinterpret_cast<T*>(d), n);
}
template <typename T, const Builds<dsp_status (*)(T*, int32_t)>& B>
dsp_status call_zero(int b, const uint8_t*, uint8_t* d, int32_t n, uint32_t) {
    return B.fn[b](reinterpret_cast<T*>(d), n);
}
dsp_status call_set(int b, const uint8_t*, uint8_t* d, int32_t n, uint32_t v) {
    return kSetI32.fn[b](v, reinterpret_cast<int32_t*>(d), n);
}
// Build B's own slot-3 zero routine, under the name of build B.
dsp_status call_zero_f32_s3(int b, const uint8_t*, uint8_t* d, int32_t n, uint32_t) {
    return b == 1 ? dsp_vB::dsp_zero_f32_s3(reinterpret_cast<float*>(d), n)
                  : kZeroF32.fn[b](reinterpret_cast<float*>(d), n);
}

const Routine kRoutines[] = {
    {"dsp_copy_bytes", 1, Routine::copy, call_copy<uint8_t, kCopyBytes>},
    {"dsp_copy_i16", 2, Routine::copy, call_copy<int16_t, kCopyI16>},
    {"dsp_copy_i32", 4, Routine::copy, call_copy<int32_t, kCopyI32>},
    {"dsp_copy_f32", 4, Routine::copy, call_copy<float, kCopyF32>},
    {"dsp_zero_bytes", 1, Routine::zero, call_zero<uint8_t, kZeroBytes>},
    {"dsp_zero_i16", 2, Routine::zero, call_zero<int16_t, kZeroI16>},
    {"dsp_zero_i32", 4, Routine::zero, call_zero<int32_t, kZeroI32>},
    {"dsp_zero_f32", 4, Routine::zero, call_zero<float, kZeroF32>},
    {"dsp_zero_f32 (slot 3)", 4, Routine::zero, call_zero_f32_s3},
    {"dsp_set_i32", 4, Routine::fill, call_set},
};

// The plain scalar result of a routine on the destination bytes.
void reference(const Routine& r, const uint8_t* src, uint8_t* want, size_t n, uint32_t value) {
    size_t bytes = n * r.elem;
    switch (r.kind) {
        case Routine::copy:
            for (size_t i = 0; i < bytes; ++i) want[i] = src[i];
            break;
        case Routine::zero:
            for (size_t i = 0; i < bytes; ++i) want[i] = 0;
            break;
        case Routine::fill:
            for (size_t i = 0; i < bytes; ++i) want[i] = static_cast<uint8_t>(value >> (8 * (i % 4)));
            break;
    }
}

constexpr size_t kGuard = 96;

class MemoryTest : public ::testing::Test {
protected:
    // Runs one case on build b: src and dst at the given byte offsets from 64-byte-aligned
    // bases, n elements; checks the destination, the guard bytes around it and the source.
    void run(const Routine& r, int b, size_t soff, size_t doff, size_t n) {
        const size_t bytes = n * r.elem;
        const size_t span = doff + bytes + 2 * kGuard;
        ensure(std::max(soff, doff) + bytes + 2 * kGuard);
        uint8_t* src = src_.base() + soff;
        uint8_t* dst_area = dst_.base() - kGuard;
        fill_random(dst_area, span, rng_);
        std::memcpy(want_.data(), dst_area, span);
        if (r.kind == Routine::copy) {
            fill_random(src, bytes, rng_);
            if (check_src_) src_copy_.assign(src, src + bytes);
        }
        const uint32_t value = rng_();
        reference(r, src, want_.data() + kGuard + doff, n, value);
        ASSERT_EQ(r.call(b, src, dst_.base() + doff, static_cast<int32_t>(n), value), dsp_ok);
        if (std::memcmp(want_.data(), dst_area, span) != 0) {
            size_t at = 0;
            while (want_[at] == dst_area[at]) ++at;
            FAIL() << r.name << " build " << kBuildName[b] << " src+" << soff << " dst+" << doff << " n=" << n
                   << ": first wrong byte at " << static_cast<long>(at) - static_cast<long>(kGuard + doff)
                   << " from dst";
        }
        if (check_src_ && r.kind == Routine::copy) {
            ASSERT_EQ(std::memcmp(src_copy_.data(), src, bytes), 0) << r.name << " wrote into its source";
        }
    }

    void ensure(size_t bytes) {
        if (src_.room() < bytes) src_ = Arena(bytes), dst_ = Arena(bytes);
        if (want_.size() < bytes + 2 * kGuard) want_.resize(bytes + 2 * kGuard);
    }

    // Small lengths at many offsets, large ones at a few.
    void sweep(const Routine& r, int b, size_t max_bytes) {
        static const size_t kSrcOffsets[] = {0, 1, 2, 3, 4, 7, 8, 12, 16, 31};
        static const std::pair<size_t, size_t> kLargeOffsets[] = {{0, 0}, {4, 12}, {3, 1}, {16, 44}, {31, 17}};
        for (size_t bytes : boundary_lengths(max_bytes)) {
            if (bytes <= 300 && bytes % r.elem) continue;
            size_t n = bytes / r.elem;
            if (n == 0) continue;
            if (bytes <= 300) {
                for (size_t doff = 0; doff < 36; doff += r.elem)
                    for (size_t soff : kSrcOffsets) {
                        if (soff % r.elem) continue;
                        if (r.kind != Routine::copy && soff) continue;
                        run(r, b, soff, doff, n);
                        if (HasFatalFailure() || HasFailure()) return;
                    }
            } else {
                // Blocks from 128 KiB at two offset pairs only.
                int pairs = bytes >= 128 * 1024 ? 2 : 5;
                for (auto [soff, doff] : kLargeOffsets) {
                    if (soff % r.elem || doff % r.elem) continue;
                    if (pairs-- == 0) break;
                    run(r, b, soff, doff, n);
                    if (HasFailure()) return;
                }
            }
        }
    }

    std::mt19937 rng_{12345};
    Arena src_{4096}, dst_{4096};
    std::vector<uint8_t> want_, src_copy_;
    bool check_src_ = true;
};

TEST_F(MemoryTest, EveryBuildMatchesTheScalarLoops) {
    for (const Routine& r : kRoutines)
        for (int b = 0; b < kBuilds; ++b) {
            if (!build_runs(b)) continue;
            SCOPED_TRACE(testing::Message() << r.name << " build " << kBuildName[b]);
            sweep(r, b, 2 * 1024 * 1024 + 67);
            if (HasFailure()) return;
        }
}

// Element misalignment of the fill: a destination 2 more than a multiple of 4, and odd ones.
TEST_F(MemoryTest, FillAtUnalignedElementAddresses) {
    const Routine& set = kRoutines[9];
    ASSERT_STREQ(set.name, "dsp_set_i32");
    for (int b = 0; b < kBuilds; ++b) {
        if (!build_runs(b)) continue;
        SCOPED_TRACE(kBuildName[b]);
        for (size_t doff : {1, 2, 3, 6, 13, 30})
            for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 100, 8191, 8193, 0x40001, 0x80001}) {
                run(set, b, 0, doff, n);
                if (HasFailure()) return;
            }
    }
}

// Through the dispatch entries at the load-time class (build A).
TEST_F(MemoryTest, EntryPointsAtTheLoadClass) {
    ASSERT_EQ(dsp_cpu_class.load(), 0);
    std::vector<uint8_t> src(1000), dst(1000, 0xEE), want(1000, 0xEE);
    fill_random(src.data(), src.size(), rng_);
    ASSERT_EQ(dsp_copy_bytes(src.data() + 3, dst.data() + 5, 777), dsp_ok);
    std::memcpy(want.data() + 5, src.data() + 3, 777);
    EXPECT_EQ(dst, want);
    ASSERT_EQ(dsp_zero_i16(reinterpret_cast<int16_t*>(dst.data() + 2), 100), dsp_ok);
    std::fill(want.begin() + 2, want.begin() + 202, 0);
    EXPECT_EQ(dst, want);
    ASSERT_EQ(dsp_set_i32(0x11223344u, reinterpret_cast<int32_t*>(dst.data() + 8), 3), dsp_ok);
    const uint8_t v[] = {0x44, 0x33, 0x22, 0x11};
    for (int i = 0; i < 12; ++i) want[8 + i] = v[i % 4];
    EXPECT_EQ(dst, want);
    float f[7] = {1, 2, 3, 4, 5, 6, 7}, g[7] = {};
    ASSERT_EQ(dsp_copy_f32(f, g, 7), dsp_ok);
    EXPECT_EQ(std::memcmp(f, g, sizeof f), 0);
    ASSERT_EQ(dsp_zero_f32(g + 1, 5), dsp_ok);
    EXPECT_EQ(g[0], 1.0f);
    EXPECT_EQ(g[6], 7.0f);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(g[i], 0.0f);
}

// Exact-size heap blocks, so that the sanitizer tree sees any access past either end.
TEST_F(MemoryTest, AccessesStayInsideBothRanges) {
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {511, 4097, 16385, 32769, 131073, 524289, 1048577}) lengths.push_back(n);
    for (const Routine& r : kRoutines)
        for (int b = 0; b < kBuilds; ++b) {
            if (!build_runs(b)) continue;
            for (size_t bytes : lengths) {
                size_t n = bytes / r.elem;
                if (n == 0) continue;
                bytes = n * r.elem;
                for (size_t off : {0, 1, 4, 12}) {
                    if (off % r.elem) continue;
                    std::vector<uint8_t> src(bytes + off), dst(bytes + 3 * off), want(bytes);
                    fill_random(src.data(), src.size(), rng_);
                    const uint32_t value = rng_();
                    reference(r, src.data() + off, want.data(), n, value);
                    // Source and destination at different offsets from their blocks' starts.
                    uint8_t* d = dst.data() + 3 * off;
                    ASSERT_EQ(r.call(b, src.data() + off, d, static_cast<int32_t>(n), value), dsp_ok);
                    ASSERT_EQ(std::memcmp(d, want.data(), bytes), 0)
                        << r.name << " build " << kBuildName[b] << " n=" << n << " +" << off;
                }
            }
        }
}

// ---- argument checks

TEST(MemoryChecks, NullPointersBeforeCountsAndNothingWritten) {
    for (const Routine& r : kRoutines)
        for (int b = 0; b < kBuilds; ++b) {
            SCOPED_TRACE(testing::Message() << r.name << " build " << kBuildName[b]);
            alignas(16) uint8_t src[64], dst[64];
            std::memset(src, 0x5A, sizeof src);
            std::memset(dst, 0xC3, sizeof dst);
            for (int32_t n : {0, -1, 5, INT32_MIN}) {
                EXPECT_EQ(r.call(b, src, nullptr, n, 7), dsp_err_null_ptr);
                if (r.kind == Routine::copy) {
                    EXPECT_EQ(r.call(b, nullptr, dst, n, 7), dsp_err_null_ptr);
                }
            }
            for (int32_t n : {0, -1, -1000, INT32_MIN}) EXPECT_EQ(r.call(b, src, dst, n, 7), dsp_err_size);
            for (uint8_t x : dst) ASSERT_EQ(x, 0xC3);
            for (uint8_t x : src) ASSERT_EQ(x, 0x5A);
        }
}

// ---- overlapping copies behave as memmove

TEST_F(MemoryTest, OverlappingCopiesMoveInBothDirections) {
    const Routine* copies[] = {&kRoutines[0], &kRoutines[1], &kRoutines[2], &kRoutines[3]};
    std::vector<uint8_t> buf, want, orig;
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {255, 256, 257, 1000, 4097, 16385, 32769, 70001, 524289, 1048577 + 64})
        lengths.push_back(n);
    for (int b = 0; b < kBuilds; ++b) {
        if (!build_runs(b)) continue;
        for (const Routine* r : copies) {
            SCOPED_TRACE(testing::Message() << r->name << " build " << kBuildName[b]);
            for (size_t bytes : lengths) {
                size_t n = bytes / r->elem;
                if (n == 0) continue;
                bytes = n * r->elem;
                // Small moves at every shift up to 70 bytes each way and at 16 base alignments;
                // large ones at a few shifts.
                std::vector<ptrdiff_t> shifts;
                if (bytes <= 200) {
                    for (ptrdiff_t s = 1; s <= 70; ++s) shifts.push_back(s), shifts.push_back(-s);
                } else {
                    for (ptrdiff_t s : {1, 3, 15, 16, 17, 63, 64, 65, 4096})
                        shifts.push_back(s), shifts.push_back(-s);
                    shifts.push_back(static_cast<ptrdiff_t>(bytes / 2));
                    shifts.push_back(-static_cast<ptrdiff_t>(bytes / 2 + 5));
                }
                const size_t margin = 4200 + bytes / 2 + 64;
                buf.resize(bytes + 2 * margin + 64);
                uintptr_t p = reinterpret_cast<uintptr_t>(buf.data());
                uint8_t* base = buf.data() + (64 - p % 64) % 64 + margin;
                const size_t bases = bytes <= 200 ? 8 : 2;
                for (size_t a = 0; a < bases; ++a)
                    for (ptrdiff_t shift : shifts) {
                        if (shift % static_cast<ptrdiff_t>(r->elem)) continue;
                        uint8_t* src = base + a * r->elem;
                        uint8_t* dst = src + shift;
                        uint8_t* lo = std::min(src, dst) - 8;
                        size_t span = bytes + static_cast<size_t>(shift < 0 ? -shift : shift) + 16;
                        fill_random(lo, span, rng_);
                        want.assign(lo, lo + span);
                        std::memmove(want.data() + (dst - lo), want.data() + (src - lo), bytes);
                        ASSERT_EQ(r->call(b, src, dst, static_cast<int32_t>(n), 0), dsp_ok);
                        if (std::memcmp(want.data(), lo, span) != 0)
                            FAIL() << "n=" << n << " shift=" << shift << " base+" << a * r->elem;
                    }
            }
        }
    }
}

// ---- streaming paths on pretend Intel processors

// 512 KiB from leaf 2 (descriptor 0x43 in EDX), two cores per package from leaf 4, and a
// 1 MiB unified cache in leaf 4 for the cache-size query of build D.
fake::Cpu intel_with_small_cache() {
    fake::Cpu cpu;
    cpu.intel(4).leaf1(fake::ecx::sse3, fake::edx::base);
    cpu.leaf2(0x00000001, 0, 0, 0x00000043);
    cpu.cache4(0, 3, 2, 64, 1, 16, 1024, /*cores-1*/ 1);
    return cpu;
}

TEST_F(MemoryTest, LargeBlocksStreamOnIntelAndGiveTheSameBytes) {
    // Sizes past every build's streaming test for that processor: A zero above 512 KiB and at
    // least the cache; A copy from 512 KiB and a quarter of it; B copy above 128 KiB and half of
    // it; C copy from 1 MiB; fills above 256 Ki elements; D above its entry thresholds and 1 MiB.
    // Rests after the 64-byte steps that set every bit of the piece stores.
    const size_t kBytes[] = {600 * 1024 + 3, 1100 * 1024 + 63, 2 * 1024 * 1024 + 191};
    check_src_ = false;
    for (int b = 0; b < kBuilds; ++b) {
        if (!build_runs(b)) continue;
        for (const Routine& r : kRoutines) {
            SCOPED_TRACE(testing::Message() << r.name << " build " << kBuildName[b]);
            fake::Cpu cpu = intel_with_small_cache();
            fake::Scoped seam(cpu);
            for (size_t bytes : kBytes)
                for (auto [soff, doff] : {std::pair<size_t, size_t>{0, 0}, {4, 12}, {3, 1}, {0, 40}}) {
                    if (soff % r.elem || doff % r.elem) continue;
                    const uint32_t before = streamed_blocks(b);
                    run(r, b, soff, doff, bytes / r.elem);
                    if (HasFailure()) return;
                    // The largest block is past every build's streaming test: one streamed block.
                    if (bytes == kBytes[2])
                        EXPECT_EQ(streamed_blocks(b) - before, 1u) << "src+" << soff << " dst+" << doff;
                }
            // The caches were asked: leaf 2 on every large call of builds A-C, the cache-size
            // query (leaf 4, once) in build D.
            if (b == 3)
                EXPECT_EQ(cpu.calls_by_leaf[4], 2);
            else
                EXPECT_GT(cpu.calls_by_leaf[2], 3);
        }
    }
}

TEST_F(MemoryTest, LargeBlocksWithoutCacheInformationUseOrdinaryStores) {
    check_src_ = false;
    fake::Cpu amd;
    amd.amd(0x10).leaf2(0x00000001, 0, 0, 0x00000043);
    amd.cache4(0, 3, 2, 64, 1, 16, 1024);
    fake::Cpu unlisted;
    unlisted.intel(3).leaf2(0x00000001, 0x000000FF, 0, 0);
    for (fake::Cpu* cpu : {&amd, &unlisted})
        for (int b = 0; b < kBuilds; ++b) {
            if (!build_runs(b)) continue;
            fake::Scoped seam(*cpu);
            for (const Routine& r : kRoutines) {
                SCOPED_TRACE(testing::Message() << r.name << " build " << kBuildName[b]);
                const uint32_t before = streamed_blocks(b);
                run(r, b, 4, 12, (2 * 1024 * 1024 + 100) / r.elem);
                if (HasFailure()) return;
                EXPECT_EQ(streamed_blocks(b), before) << "non-temporal stores without a cache size";
            }
        }
}

// The kernels' leaf-2 tables: every listed descriptor, through a streaming zero fill whose
// outcome cannot show it, so ask the lookup directly.
}  // namespace

namespace dsp_vA::mem { uint32_t leaf2_cache_size(uint32_t* cores); }
namespace dsp_vB::mem { uint32_t leaf2_cache_size(uint32_t* cores); }
namespace dsp_vC::mem { uint32_t leaf2_cache_size(uint32_t* cores); }

namespace {

TEST(MemoryCacheLookup, Leaf2TablesAgreeWithTheCacheSizeTable) {
    uint32_t (*const lookups[3])(uint32_t*) = {dsp_vA::mem::leaf2_cache_size, dsp_vB::mem::leaf2_cache_size,
                                               dsp_vC::mem::leaf2_cache_size};
    // Every descriptor of 512 KiB and above in the processor part's table, and none below.
    for (const dsp_cache_descriptor* e = dsp_cache_descriptor_table; e->descriptor; ++e) {
        SCOPED_TRACE(e->descriptor);
        fake::Cpu cpu;
        cpu.intel(2).leaf2(0x00000001, e->descriptor, 0, 0);
        fake::Scoped seam(cpu);
        for (auto lookup : lookups) EXPECT_EQ(lookup(nullptr), e->size >= 512 * 1024 ? e->size : 0u);
    }
    // Largest of several, registers with bit 31 ignored, cores per package only when asked.
    fake::Cpu cpu;
    cpu.intel(4).leaf2(0x00440001, 0x80000049, 0x0000D000, 0x00000000);
    cpu.cache4(0, 1, 1, 64, 1, 8, 64, 3);
    fake::Scoped seam(cpu);
    for (auto lookup : lookups) {
        uint32_t cores = 0;
        EXPECT_EQ(lookup(&cores), 1024u * 1024);
        EXPECT_EQ(cores, 4u);
        EXPECT_EQ(lookup(nullptr), 1024u * 1024);
    }
    fake::Cpu amd;
    amd.amd(4).leaf2(0x00EC0001, 0, 0, 0);
    fake::Scoped seam2(amd);
    uint32_t cores = 99;
    EXPECT_EQ(dsp_vA::mem::leaf2_cache_size(&cores), 0u);
}

}  // namespace
