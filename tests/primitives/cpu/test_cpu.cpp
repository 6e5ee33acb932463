// Processor detection, class selection, the cache-size query and the probes, on pretend
// processors behind the CPUID seam and, for the FP probes, on the machine itself.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "primitives/core/cpu.h"
#include "primitives/core/cpu_seam.h"
#include "primitives/core/dispatch.h"
#include "primitives/cpu/fake_cpu.h"

namespace {

using namespace fake;

// Drives the library's processor detection, class selection, cache-size query and probes, and
// compares every result with expectations typed in here. A test fills a Cpu with leaves and hands
// it to Scoped, after which the library's CPUID and XGETBV reads come from that object. Class,
// feature mask, MOVBE flag and caches are global library state, so the fixture resets the seam on
// both sides of each test, and Scoped resets it again whenever a processor is swapped. Settings
// such as the AVX permission must therefore follow the Scoped object. The floating-point tests
// instead change the real control registers, which their own fixture saves and restores.
class CpuTest : public ::testing::Test {
protected:
    void SetUp() override { dsp_seam_reset_all(); }
    void TearDown() override { dsp_seam_reset_all(); }
};

// ---- class detection

struct DetectCase {
    const char* name;
    bool intel;
    uint32_t ecx, edx;
    uint64_t xcr0;
    int32_t cls;
    uint64_t class_mask;  // applied to the feature word the leaf-1 bits describe
    dsp_status status;
};

// The feature word the leaf-1 bits describe, built independently of the library's table.
uint64_t features_of(uint32_t ecx, uint32_t edx, uint64_t xcr0) {
    uint64_t f = 0;
    if (edx & edx::mmx) f |= 1u << 0;
    if (edx & edx::sse) f |= 1u << 1;
    if (edx & edx::sse2) f |= 1u << 2;
    if (ecx & ecx::sse3) f |= 1u << 3;
    if (ecx & ecx::ssse3) f |= 1u << 4;
    if (ecx & ecx::movbe) f |= 1u << 5;
    if (ecx & ecx::sse41) f |= 1u << 6;
    if (ecx & ecx::sse42) f |= 1u << 7;
    // Bit 8 copies the CPUID bit alone; whether the system saves the AVX registers goes into bit
    // 9. A processor with AVX but no system support thus has bit 8 set and bit 9 clear.
    if (ecx & ecx::avx) f |= 1u << 8;
    // All three conditions are needed, and XCR0 must have bits 1 and 2 both set. With xcr0 = 2, 2
    // & 6 is 2, not 6, so the bit stays clear.
    if ((ecx & ecx::osxsave) && (ecx & ecx::avx) && (xcr0 & 6) == 6) f |= 1u << 9;
    if (ecx & ecx::aes) f |= 1u << 10;
    if (ecx & ecx::pclmul) f |= 1u << 11;
    return f;
}

constexpr uint32_t kSse3Up = ecx::sse3 | ecx::ssse3;
constexpr uint32_t kSse41Up = kSse3Up | ecx::sse41 | ecx::sse42 | ecx::aes | ecx::pclmul;
constexpr uint32_t kAvxUp = kSse41Up | ecx::osxsave | ecx::avx;

// The mask drops the bits that lie outside the class. For "movbe without ssse3" the leaf bits give
// 0x2F, and 0x2F & 0xF leaves 0xF for class 1. Mask 0xCDF lacks bits 5, 8 and 9, so class 4 shows
// neither MOVBE nor AVX even when the leaf has them. An AMD processor gets its class from its
// features too, but the status is the vendor warning, which also wins over the missing-feature
// warning in the last row.
const DetectCase kDetectCases[] = {
    {"avx with os support", true, kAvxUp | ecx::movbe, edx::base, 6, 5, 0xFDF, dsp_ok},
    {"avx, os saves no avx state", true, kAvxUp, edx::base, 2, 4, 0xCDF, dsp_ok},
    {"avx, no osxsave", true, kSse41Up | ecx::avx, edx::base, 6, 4, 0xCDF, dsp_ok},
    {"avx without sse4.1, no os support", true, kSse3Up | ecx::avx, edx::base, 0, 2, 0x1F, dsp_ok},
    {"sse4.1", true, kSse41Up | ecx::movbe, edx::base, 6, 4, 0xCDF, dsp_ok},
    {"ssse3 with movbe", true, kSse3Up | ecx::movbe, edx::base, 6, 3, 0x3F, dsp_ok},
    {"movbe without ssse3", true, ecx::sse3 | ecx::movbe, edx::base, 6, 1, 0xF, dsp_ok},
    {"ssse3", true, kSse3Up, edx::base, 6, 2, 0x1F, dsp_ok},
    {"sse3", true, ecx::sse3, edx::base, 6, 1, 0xF, dsp_ok},
    {"sse2 only", true, 0, edx::base, 6, 0, 0x7, dsp_warn_no_feature},
    {"amd with avx", false, kAvxUp, edx::base, 6, 5, 0xFDF, dsp_warn_vendor},
    {"amd sse2 only", false, 0, edx::base, 6, 0, 0x7, dsp_warn_vendor},
};

TEST_F(CpuTest, DetectionPicksTheClassOfEachProcessor) {
    for (const DetectCase& c : kDetectCases) {
        SCOPED_TRACE(c.name);
        Cpu cpu;
        (c.intel ? cpu.intel() : cpu.amd()).leaf1(c.ecx, c.edx);
        cpu.xcr0 = c.xcr0;
        // Scoped keeps a pointer to cpu, so it is declared after it and destroyed before it at the
        // end of each round.
        Scoped seam(cpu);
        dsp_select_cpu_class(36);  // start from another class, MOVBE flag set
        EXPECT_EQ(dsp_detect_cpu_class(), c.status);
        EXPECT_EQ(dsp_cpu_class.load(), c.cls);
        EXPECT_EQ(dsp_get_feature_mask(), features_of(c.ecx, c.edx, c.xcr0) & c.class_mask);
        // The flag belongs to class 3 alone: the first row has MOVBE as well, but lands in class 5
        // and must clear the flag that code 36 set.
        EXPECT_EQ(dsp_movbe_flag.load(), c.cls == 3 ? 1 : 0);
        // Automatic initialisation and selection with code -1 are two more ways into detection, so
        // both must return the same status and leave the same class.
        EXPECT_EQ(dsp_init_cpu_class_auto(), c.status);
        EXPECT_EQ(dsp_select_cpu_class(-1), c.status);
        EXPECT_EQ(dsp_cpu_class.load(), c.cls);
    }
}

TEST_F(CpuTest, DetectionWithoutAvxPermissionStaysBelowAvx) {
    Cpu cpu;
    cpu.intel().leaf1(kAvxUp, edx::base);
    Scoped seam(cpu);
    // This comes after Scoped, whose constructor calls dsp_seam_reset_all. The processor and XCR0
    // both offer AVX here, so the permission alone holds detection down to class 4, and the status
    // is still dsp_ok.
    dsp_seam_set_avx_allowed(0);
    EXPECT_EQ(dsp_feature_allowed(70), 0);
    EXPECT_EQ(dsp_feature_allowed(69), 1);
    EXPECT_EQ(dsp_detect_cpu_class(), dsp_ok);
    EXPECT_EQ(dsp_cpu_class.load(), 4);
    // Allowing code 70 lifts the restriction. Detection is then run a second time, and the same
    // processor moves from class 4 to class 5.
    EXPECT_EQ(dsp_allow_feature(70), 0);
    EXPECT_EQ(dsp_feature_allowed(70), 1);
    EXPECT_EQ(dsp_detect_cpu_class(), dsp_ok);
    EXPECT_EQ(dsp_cpu_class.load(), 5);
}

TEST_F(CpuTest, DetectionWithoutCpuidSetsTheBaseClass) {
    Cpu cpu;
    cpu.intel().leaf1(kAvxUp, edx::base);
    Scoped seam(cpu);
    // Starts from class 5 with mask 0xFDF, so the class 0 and mask 7 expected below must have been
    // written by detection and cannot be left over.
    dsp_select_cpu_class(70);
    dsp_seam_set_cpuid_supported(0);
    EXPECT_EQ(dsp_detect_cpu_class(), dsp_warn_no_feature);
    EXPECT_EQ(dsp_cpu_class.load(), 0);
    EXPECT_EQ(dsp_get_feature_mask(), 7u);
    // The count covers the whole scope, so it also shows that selecting by code 70 issues no
    // CPUID.
    EXPECT_EQ(cpu.cpuid_calls, 0);
}

TEST_F(CpuTest, FeatureWordIsComputedOnceAndHasTheFamily11Bit) {
    Cpu cpu;
    // The family sits in bits 8 to 11 of EAX: 0xB10 gives 0xB, which is 11. For that family bit 1
    // of EDX in leaf 0x20000001 becomes bit 12 of the feature word.
    cpu.intel().leaf1(kAvxUp | ecx::movbe, edx::base, /*eax: family 11*/ 0x00000B10);
    cpu.leaf(0x20000001) = {0, 0, 0, 2};
    Scoped seam(cpu);
    uint64_t f = 0;
    EXPECT_EQ(dsp_get_cpu_features(&f), 1);
    EXPECT_EQ(f, features_of(kAvxUp | ecx::movbe, edx::base, 6) | (1u << 12));
    // The count is taken after the first query; the second must return the same word without
    // raising it.
    int calls = cpu.cpuid_calls;
    uint64_t again = 0;
    EXPECT_EQ(dsp_get_cpu_features(&again), 1);
    EXPECT_EQ(again, f);
    EXPECT_EQ(cpu.cpuid_calls, calls);

    // Another family: the extension leaf is not asked.
    Cpu other;
    // Family 10 this time. The extension leaf is filled in all the same, so a wrong read of it
    // would show up as bit 12 in the word as well as in the call count.
    other.intel().leaf1(ecx::sse3, edx::base, 0x00000A10);
    other.leaf(0x20000001) = {0, 0, 0, 2};
    // Nested inside the first scope: the constructor resets the library's state, so the word is
    // computed afresh from the new processor. When seam2 ends, current() becomes null and does not
    // return to cpu, so no pretend CPUID call may follow.
    Scoped seam2(other);
    EXPECT_EQ(dsp_get_cpu_features(&f), 1);
    EXPECT_EQ(f, features_of(ecx::sse3, edx::base, 6));
    EXPECT_EQ(other.calls_by_leaf.count(0x20000001), 0u);
}

// ---- selection by processor-type code

struct SelectRow {
    int32_t cls;  // -1: nothing changes
    uint64_t mask;
    dsp_status status;
};

// The selection table, code by code (code -1 is detection, tested above).
SelectRow expected_selection(int32_t code) {
    switch (code) {
        case 0: case 32: case 66: return {1, 0xF, 0};
        case 33: case 34: case 67: return {2, 0x1F, 0};
        case 36: return {3, 0x3F, 0};
        // Three different masks lead to class 4. 0x5F holds bits 0 to 4 and 6, 0xDF adds bit 7
        // (SSE4.2), and 0xCDF adds bits 10 and 11 (AES and PCLMUL). Bit 5, MOVBE, is in none of
        // them.
        case 35: case 68: return {4, 0x5F, 0};
        case 37: case 69: return {4, 0xDF, 0};
        case 38: case 71: return {4, 0xCDF, 0};
        case 70: return {5, 0xFDF, 0};
        case 64: case 65: case 96: return {-1, 0, 36};
    }
    // Code 0 has its own row in the switch, so the range starts at 1. Codes 1 to 11 get a
    // different status from codes that are not in the table at all, though neither kind changes
    // anything.
    if (code >= 1 && code <= 11) return {-1, 0, 36};
    return {-1, 0, 21};
}

TEST_F(CpuTest, SelectionByCodeFollowsTheTableWhateverTheProcessorHas) {
    Cpu cpu;
    cpu.amd().leaf1(0, edx::base);  // no SSE3: the codes still set their classes
    Scoped seam(cpu);
    // Values on both sides of the table, including the extremes of int32_t. Code -1 is left out
    // because it runs detection and has no fixed row.
    std::vector<int32_t> codes = {INT_MIN, -1000, -2, 97, 98, 1000, INT_MAX};
    for (int32_t c = 0; c <= 96; ++c) codes.push_back(c);
    for (int32_t code : codes) {
        SCOPED_TRACE(code);
        // A known starting point: class 2 with a mask no row has.
        dsp_select_cpu_class(33);
        // Set after the selection, because selecting a class writes the mask too.
        dsp_set_feature_mask(0x12345);
        SelectRow row = expected_selection(code);
        EXPECT_EQ(dsp_select_cpu_class(code), row.status);
        // A rejected code must leave class 2 and mask 0x12345 exactly as they were. The MOVBE flag
        // is then 0 as well, since code 33 is not class 3.
        EXPECT_EQ(dsp_cpu_class.load(), row.cls < 0 ? 2 : row.cls);
        EXPECT_EQ(dsp_get_feature_mask(), row.cls < 0 ? 0x12345u : row.mask);
        EXPECT_EQ(dsp_movbe_flag.load(), row.cls == 3 ? 1 : 0);
    }
    EXPECT_EQ(dsp_init_cpu_class(37), dsp_ok);
    EXPECT_EQ(dsp_cpu_class.load(), 4);
    EXPECT_EQ(dsp_get_feature_mask(), 0xDFu);
}

TEST_F(CpuTest, FeatureMaskQueries) {
    // After the reset the mask holds bits 0 to 2, which are MMX, SSE and SSE2.
    EXPECT_EQ(dsp_get_feature_mask(), 7u);
    EXPECT_EQ(dsp_has_features(dsp_feature_sse2 | dsp_feature_mmx), 1);
    EXPECT_EQ(dsp_has_features(dsp_feature_sse3), 0);
    // Every requested bit has to be present, so an empty request is always met.
    EXPECT_EQ(dsp_has_features(0), 1);
    EXPECT_EQ(dsp_store_feature_mask(0xDF), 1);
    EXPECT_EQ(dsp_has_features(dsp_feature_sse41 | dsp_feature_ssse3), 1);
    // One missing bit fails the whole request: 0xDF contains SSE4.1 but not AVX, which is bit 8.
    EXPECT_EQ(dsp_has_features(dsp_feature_sse41 | dsp_feature_avx), 0);
    // Both functions replace the mask, but dsp_store_feature_mask returns 1 and
    // dsp_set_feature_mask returns 0.
    EXPECT_EQ(dsp_set_feature_mask(0xFDF), 0);
    EXPECT_EQ(dsp_get_feature_mask(), 0xFDFu);
}

// ---- feature query

TEST_F(CpuTest, QueryReturnsTheWordAndTheRegistersAsked) {
    Cpu cpu;
    cpu.intel().leaf1(kSse41Up, edx::base, 0x000306C3, 0x00100800);
    cpu.cache4(1, 1, 1, 64, 1, 8, 64);
    Scoped seam(cpu);
    const uint64_t word = features_of(kSse41Up, edx::base, 6);

    uint64_t f;
    // The eight characters, copied without the terminator, are the entry value that makes the
    // query read regs as a request. EAX names the leaf and ECX the sub-leaf, so {4, 0, 1, 0} asks
    // for leaf 4, sub-leaf 1. The call overwrites f with the feature word, so the key does not
    // survive for a second request.
    std::memcpy(&f, "getinfoa", 8);
    uint32_t regs[4] = {4, 0, 1, 0};
    EXPECT_EQ(dsp_query_cpu_features(&f, regs), dsp_ok);
    EXPECT_EQ(f, word);
    Regs want = cpu.leaf(4, 1);
    EXPECT_EQ((Regs{regs[0], regs[1], regs[2], regs[3]}), want);

    // Any other value on entry: leaf 1.
    f = 0x1234;
    // The same request as before, but without the key it is ignored and the registers of leaf 1
    // come back.
    uint32_t r1[4] = {4, 0, 1, 0};
    EXPECT_EQ(dsp_query_cpu_features(&f, r1), dsp_ok);
    EXPECT_EQ((Regs{r1[0], r1[1], r1[2], r1[3]}), cpu.leaf(1));

    f = 0;
    // The register array is optional; only the feature word pointer is required.
    EXPECT_EQ(dsp_query_cpu_features(&f, nullptr), dsp_ok);
    EXPECT_EQ(f, word);
    EXPECT_EQ(dsp_query_cpu_features(nullptr, regs), dsp_err_null_ptr);

    // Without CPUID the query fails before it looks at the pointer.
    dsp_seam_reset_caches();
    dsp_seam_set_cpuid_supported(0);
    EXPECT_EQ(dsp_query_cpu_features(nullptr, nullptr), dsp_warn_no_feature);
    f = 99;
    EXPECT_EQ(dsp_query_cpu_features(&f, nullptr), dsp_warn_no_feature);
    // On this failure the caller's value is left untouched.
    EXPECT_EQ(f, 99u);
}

// ---- cache size

// The leaf-2 descriptor table by size, typed in here separately from the library's copy.
struct SizeRow {
    uint32_t size;
    std::vector<uint8_t> descriptors;
};
// Sizes are in bytes. The fifteen rows hold 55 descriptors, the same number the test below expects
// in the library's table, so an entry missing on either side is noticed.
const std::vector<SizeRow> kLeaf2Sizes = {
    {24u << 20, {0xEC}},
    {18u << 20, {0xEB}},
    {16u << 20, {0x4D}},
    {12u << 20, {0xEA, 0x4C}},
    {8u << 20, {0xE4, 0xDE, 0x4B, 0x47}},
    {6u << 20, {0x4E, 0x4A}},
    {4u << 20, {0xE3, 0xDD, 0xD8, 0x49, 0x29, 0x46}},
    {3u << 20, {0x48}},
    {2u << 20, {0xE2, 0xDC, 0xD7, 0xD2, 0x25, 0x7D, 0x85, 0x45}},
    {1u << 20, {0xD6, 0xD1, 0x23, 0x87, 0x7C, 0x78, 0x84, 0x44}},
    {512u << 10, {0xD0, 0x22, 0x7B, 0x80, 0x86, 0x3E, 0x7F, 0x83, 0x43}},
    {384u << 10, {0x3D}},
    {256u << 10, {0x21, 0x7A, 0x82, 0x3C, 0x3F, 0x42}},
    {192u << 10, {0x3A}},
    {128u << 10, {0x79, 0x39, 0x3B, 0x41}},
};

TEST_F(CpuTest, DescriptorTableHoldsEveryDescriptorLargestFirst) {
    size_t n = 0;
    uint32_t last = UINT32_MAX;
    // The table ends at the entry where descriptor and size are both zero; n then holds the number
    // of real entries.
    for (; dsp_cache_descriptor_table[n].descriptor || dsp_cache_descriptor_table[n].size; ++n) {
        // Neighbours may be equal because many descriptors share a size, but a size may never grow
        // along the table.
        EXPECT_LE(dsp_cache_descriptor_table[n].size, last);
        last = dsp_cache_descriptor_table[n].size;
    }
    EXPECT_EQ(n, 55u);
    for (const SizeRow& row : kLeaf2Sizes)
        for (uint8_t d : row.descriptors) {
            SCOPED_TRACE(d);
            Cpu cpu;
            // The descriptor goes into bits 16 to 23 of EAX, above the 1 that AL must hold: 0xEC
            // becomes 0x00EC0001.
            cpu.intel(2).leaf2(0x01 | (uint32_t(d) << 16), 0, 0, 0);
            Scoped seam(cpu);
            EXPECT_EQ(dsp_cache_size_leaf2(dsp_cache_descriptor_table), int32_t(row.size));
        }
}

struct Leaf2Case {
    const char* name;
    Regs regs;
    dsp_status status;
    int32_t size;
};

// Each register carries up to four one-byte descriptors, and bit 31 invalidates the whole
// register. In the first case 0x43 is 512 KiB, 0x2C is not listed, 0x49 is 4 MiB and 0x7A is 256
// KiB, so the answer is 4 MiB. In the third case 0xEC would be 24 MiB, but its register has bit 31
// set, which leaves the 512 KiB of 0x43.
const Leaf2Case kLeaf2Cases[] = {
    {"largest of several", {0x00430001, 0x0000002C, 0x49000000, 0x7A000000}, dsp_ok, 4 << 20},
    {"descriptor in every register", {0x3A000001, 0x00000021, 0x00870000, 0x00000048}, dsp_ok, 3 << 20},
    {"register with bit 31 carries nothing", {0x00430001, 0x800000EC, 0, 0}, dsp_ok, 512 << 10},
    {"eax with bit 31 set too", {0x800C0001, 0x80EC0000, 0x00000000, 0x00003B00}, dsp_ok, 128 << 10},
    {"al is not 1", {0x00430002, 0, 0, 0}, dsp_warn_cache_size, 0},
    {"no listed descriptor", {0x00FF0001, 0x000000F0, 0x2C000000, 0x09}, dsp_warn_cache_size, 0},
    {"every register marked", {0x80430001, 0x80000043, 0x80000043, 0x80000043}, dsp_warn_cache_size, 0},
};

TEST_F(CpuTest, CacheSizeFromLeaf2OnIntelWithoutLeaf4) {
    for (const Leaf2Case& c : kLeaf2Cases) {
        SCOPED_TRACE(c.name);
        // Both values are below 4, so leaf 4 does not exist and leaf 2 has to answer.
        for (uint32_t max_leaf : {2u, 3u}) {
            Cpu cpu;
            cpu.intel(max_leaf).leaf2(c.regs[0], c.regs[1], c.regs[2], c.regs[3]);
            Scoped seam(cpu);
            // A value no case expects, so the check shows that the size is written on failure too,
            // as 0.
            int32_t size = -5;
            EXPECT_EQ(dsp_get_cache_size(&size), c.status);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(cpu.calls_by_leaf.count(4), 0u);
        }
    }
}

TEST_F(CpuTest, CacheSizeFromLeaf4TakesTheLargestDataOrUnifiedCache) {
    Cpu cpu;
    cpu.intel(0xB);
    // The size is line times partitions times ways times sets: 64 * 1 * 8 * 64 = 32768 bytes. The
    // 8 MiB cache below is 64 * 2 * 16 * 4096.
    cpu.cache4(0, 1, 1, 64, 1, 8, 64);        // 32 KiB data
    cpu.cache4(1, 2, 1, 64, 4, 64, 4096);     // 64 MiB instruction cache: skipped
    cpu.cache4(2, 3, 2, 64, 1, 4, 1024);      // 256 KiB unified
    cpu.cache4(3, 3, 3, 64, 2, 16, 4096);     // 8 MiB unified
    cpu.cache4(5, 3, 4, 64, 1, 16, 65536);    // after the end marker: not looked at
    cpu.leaf2(0x00EC0001, 0, 0, 0);           // leaf 2 is not asked when leaf 4 exists
    Scoped seam(cpu);
    int32_t size = 0;
    EXPECT_EQ(dsp_get_cache_size(&size), dsp_ok);
    EXPECT_EQ(size, 8 << 20);
    // Sub-leaves 0 to 3 and then 4, which was never filled in, reads as zeros and so ends the
    // list.
    EXPECT_EQ(cpu.calls_by_leaf[4], 5);
    EXPECT_EQ(cpu.calls_by_leaf.count(2), 0u);
}

TEST_F(CpuTest, CacheSizeFailuresAndCaching) {
    struct Case {
        const char* name;
        void (*make)(Cpu&);
        dsp_status status;
        int32_t size;
    };
    // In the AMD row leaf 4 describes a valid cache, so only the vendor can cause the failure. In
    // the second row a descriptor is present but the highest leaf, 1, rules leaf 2 out.
    const Case cases[] = {
        {"amd", [](Cpu& c) { c.amd(0x10).cache4(0, 1, 1, 64, 1, 8, 64); }, dsp_warn_no_feature, 0},
        {"intel, highest leaf 1", [](Cpu& c) { c.intel(1).leaf2(0x00EC0001, 0, 0, 0); }, dsp_warn_no_feature, 0},
        {"leaf 4 lists only instruction caches", [](Cpu& c) { c.intel(4).cache4(0, 2, 1, 64, 1, 8, 64); },
         dsp_warn_cache_size, 0},
        {"leaf 4 empty", [](Cpu& c) { c.intel(4); }, dsp_warn_cache_size, 0},
        {"leaf 2 without descriptors", [](Cpu& c) { c.intel(3).leaf2(0x00000001, 0, 0, 0); }, dsp_warn_cache_size, 0},
        {"leaf 4", [](Cpu& c) { c.intel(4).cache4(0, 3, 2, 64, 1, 16, 2048); }, dsp_ok, 2 << 20},
        {"leaf 2", [](Cpu& c) { c.intel(2).leaf2(0x00D00001, 0, 0, 0); }, dsp_ok, 512 << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cpu cpu;
        c.make(cpu);
        Scoped seam(cpu);
        // The pointer is checked before any CPUID call, and the rejected call must not be cached
        // as a result.
        EXPECT_EQ(dsp_get_cache_size(nullptr), dsp_err_null_ptr);
        EXPECT_EQ(cpu.cpuid_calls, 0);
        int32_t size = -1;
        EXPECT_EQ(dsp_get_cache_size(&size), c.status);
        EXPECT_EQ(size, c.size);
        int calls = cpu.cpuid_calls;
        EXPECT_GT(calls, 0);
        size = -1;
        // Failures are remembered like sizes: the second call gives the same status and size, and
        // the CPUID count stays where it was.
        EXPECT_EQ(dsp_get_cache_size(&size), c.status);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(cpu.cpuid_calls, calls);
    }
}

TEST_F(CpuTest, CacheSizeWithoutCpuid) {
    Cpu cpu;
    cpu.intel(4).cache4(0, 1, 1, 64, 1, 8, 64);
    Scoped seam(cpu);
    dsp_seam_set_cpuid_supported(0);
    int32_t size = -1;
    EXPECT_EQ(dsp_get_cache_size(&size), dsp_warn_no_feature);
    // The size is set to 0 here, whereas dsp_query_cpu_features leaves its output alone when CPUID
    // is missing.
    EXPECT_EQ(size, 0);
    EXPECT_EQ(cpu.cpuid_calls, 0);
}

// ---- CPUID probes

TEST_F(CpuTest, ProbesReadTheirBits) {
    Cpu cpu;
    // The signature 0x0A3F06E5 gives each field its own value: stepping 5, model 0xE, family 6,
    // type 0, extended model 0xF and extended family 0xA3. Bits 16 to 23 of EBX, here 4, are the
    // logical processor count.
    cpu.intel(4).leaf1(kAvxUp | ecx::movbe, edx::base | edx::tsc | edx::htt, 0x0A3F06E5, 0x00040800);
    cpu.leaf(2) = {0x00430001, 0, 0, 0x00490000};
    cpu.cache4(0, 1, 1, 64, 1, 8, 64, /*cores-1*/ 7);
    // The highest extended leaf must reach 0x80000001 before the long-mode bit, bit 29 of its EDX,
    // counts.
    cpu.leaf(0x80000000) = {0x80000008, 0, 0, 0};
    cpu.leaf(0x80000001) = {0, 0, 0, 1u << 29};
    Scoped seam(cpu);
    EXPECT_EQ(dsp_cpuid_supported(), 1);
    EXPECT_EQ(dsp_cpuid_max_leaf(), 4u);
    EXPECT_EQ(dsp_cpu_is_genuine_intel(), 1);
    EXPECT_EQ(dsp_has_tsc(), 1);
    EXPECT_EQ(dsp_has_mmx(), 1);
    EXPECT_EQ(dsp_has_sse(), 1);
    EXPECT_EQ(dsp_has_sse2(), 1);
    EXPECT_EQ(dsp_has_htt(), 1);
    EXPECT_EQ(dsp_has_sse3(), 1);
    EXPECT_EQ(dsp_has_ssse3(), 1);
    EXPECT_EQ(dsp_has_sse41(), 1);
    EXPECT_EQ(dsp_has_sse42(), 1);
    EXPECT_EQ(dsp_has_movbe(), 1);
    EXPECT_EQ(dsp_has_long_mode(), 1);
    EXPECT_EQ(dsp_os_avx_enabled(), 1);
    // Leaf 4 stores the core count minus one, so 7 reads as 8.
    EXPECT_EQ(dsp_cores_per_package(), 8);

    dsp_cpu_info_record info;
    // The fill pattern makes unwritten fields visible: info.unused must still be 0x55555555 after
    // the call.
    std::memset(&info, 0x55, sizeof info);
    dsp_cpu_info(&info);
    EXPECT_EQ(info.family, 6);
    EXPECT_EQ(info.stepping, 5);
    EXPECT_EQ(info.model, 0xE);
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.ext_family, 0xA3);
    EXPECT_EQ(info.ext_model, 0xF);
    EXPECT_EQ(info.features_edx, edx::base | edx::tsc | edx::htt);
    EXPECT_EQ(info.leaf2_eax, 0x00430001u);
    EXPECT_EQ(info.leaf2_edx, 0x00490000u);
    EXPECT_EQ(info.unused, 0x55555555);
    EXPECT_EQ(info.cores_per_package, 8);
    for (int32_t yes : {info.mmx, info.sse, info.sse2, info.htt, info.sse3, info.long_mode, info.ssse3, info.sse41,
                        info.sse42, info.movbe, info.avx, info.osxsave})
        EXPECT_EQ(yes, 1);

    // XGETBV must report both the SSE and the AVX state.
    for (uint64_t xcr0 : {0ull, 2ull, 4ull, 7ull}) {
        // The pretend XGETBV reads xcr0 from the installed processor at each call, so the change
        // takes effect without a new scope. Of the four values only 7 has bits 1 and 2 both set.
        cpu.xcr0 = xcr0;
        EXPECT_EQ(dsp_os_avx_enabled(), (xcr0 & 6) == 6 ? 1 : 0) << xcr0;
    }
}

TEST_F(CpuTest, ProbesOnABareProcessor) {
    Cpu cpu;
    // The HTT bit is set, yet the count in bits 16 to 23 of EBX is 1, so the probe must answer 0.
    cpu.amd(1).leaf1(ecx::avx, edx::htt, 0x00000F41, 0x00010000);  // one logical processor
    cpu.leaf(0x80000000) = {0x80000000, 0, 0, 0};
    cpu.leaf(0x80000001) = {0, 0, 0, 1u << 29};  // beyond the highest extended leaf
    Scoped seam(cpu);
    EXPECT_EQ(dsp_cpu_is_genuine_intel(), 0);
    EXPECT_EQ(dsp_has_htt(), 0);
    EXPECT_EQ(dsp_has_long_mode(), 0);
    EXPECT_EQ(dsp_os_avx_enabled(), 0);  // no OSXSAVE
    EXPECT_EQ(dsp_cores_per_package(), 1);
    // Each probe returns 0 or 1, so the OR is zero only if all nine report nothing.
    EXPECT_EQ(dsp_has_sse3() | dsp_has_ssse3() | dsp_has_sse41() | dsp_has_sse42() | dsp_has_movbe() |
                  dsp_has_mmx() | dsp_has_sse() | dsp_has_sse2() | dsp_has_tsc(),
              0);
}

TEST_F(CpuTest, ThisMachineIsSeenAsItIs) {
    // Cross-check against the compiler's own reading of the processor.
    __builtin_cpu_init();
    // No Scoped here, so the probes reach the real processor. SSE2 and long mode are part of every
    // x86-64 machine and are expected as plain 1.
    EXPECT_EQ(dsp_has_sse2(), 1);
    EXPECT_EQ(dsp_has_sse3(), __builtin_cpu_supports("sse3") ? 1 : 0);
    EXPECT_EQ(dsp_has_ssse3(), __builtin_cpu_supports("ssse3") ? 1 : 0);
    EXPECT_EQ(dsp_has_sse41(), __builtin_cpu_supports("sse4.1") ? 1 : 0);
    EXPECT_EQ(dsp_has_long_mode(), 1);
    EXPECT_EQ(dsp_cpu_is_genuine_intel(), __builtin_cpu_is("intel") ? 1 : 0);
    if (__builtin_cpu_supports("avx")) {
        EXPECT_EQ(dsp_os_avx_enabled(), 1);
    }
    // The two declarators are initialised in order, so t0 is read before t1.
    uint64_t t0 = dsp_read_tsc(), t1 = dsp_read_tsc();
    EXPECT_GE(t1, t0);
}

// ---- floating-point control probes (on the machine itself; the state is restored)

class FpTest : public ::testing::Test {
protected:
    void SetUp() override {
        mxcsr_ = dsp_get_mxcsr();
        cw_ = dsp_get_x87_cw();
    }
    // Runs even after a failed expectation, so a rounding mode set by one test cannot leak into
    // the next. The saved words go back first, then the exception flags are cleared.
    void TearDown() override {
        dsp_set_mxcsr(mxcsr_);
        dsp_set_x87_cw(cw_);
        dsp_clear_fp();
    }
    uint32_t mxcsr_ = 0, cw_ = 0;
};

float third(float x) {
    // Volatile operands force the division to happen at run time, in the rounding mode just set; a
    // constant folded by the compiler would ignore it.
    volatile float v = x, three = 3.0f;
    return v / three;
}

TEST_F(FpTest, MxcsrProbes) {
    // The divisions raise the inexact flag (bit 5); compare the control bits only.
    const uint32_t kFlags = 0x3F;
    // All six exceptions masked, rounding to nearest, no flags raised.
    dsp_set_mxcsr(0x1F80);
    EXPECT_EQ(dsp_get_mxcsr(), 0x1F80u);
    EXPECT_EQ(dsp_set_mxcsr_rounding(0x6000), 0x1F80u);  // toward zero
    EXPECT_EQ(dsp_get_mxcsr(), 0x7F80u);
    float chopped = third(1.0f);
    // The rounding field is replaced, not OR-ed: 0x7F80 without 0x6000 is 0x1F80, and adding
    // 0x4000 gives 0x5F80. The return value is the word before the change.
    EXPECT_EQ(dsp_set_mxcsr_rounding(0x4000) & ~kFlags, 0x7F80u);  // up
    EXPECT_EQ(dsp_get_mxcsr() & ~kFlags, 0x5F80u);
    float up = third(1.0f);
    // One third has no exact float, so rounding down and rounding up must give neighbouring
    // values.
    EXPECT_EQ(up, std::nextafter(chopped, 1.0f));
    EXPECT_EQ(dsp_set_mxcsr_rounding(0x4000) & ~kFlags, 0x5F80u);  // already so: unchanged
    EXPECT_EQ(dsp_get_mxcsr() & ~kFlags, 0x5F80u);
    EXPECT_EQ(dsp_reset_mxcsr() & ~kFlags, 0x5F80u);
    // Compared without the flag mask, because the reset must clear the inexact flag left by the
    // divisions too.
    EXPECT_EQ(dsp_get_mxcsr(), 0x1F80u);
    // Only bits under the mask change: 0x1F80 with 0x6040 cleared and 0x2040 set is 0x3FC0.
    EXPECT_EQ(dsp_set_mxcsr_masked(0x2040, 0x6040), 0x1F80u);  // round down, DAZ
    EXPECT_EQ(dsp_get_mxcsr(), 0x3FC0u);
    EXPECT_EQ(dsp_has_daz(), 1);  // every x86-64 processor has DAZ
}

long double ld_third(long double x) {
    // Long double arithmetic runs on the x87 unit, so this division follows the x87 control word
    // and not MXCSR.
    volatile long double v = x, three = 3.0L;
    return v / three;
}

TEST_F(FpTest, X87ControlWordProbes) {
    dsp_set_x87_cw(0x037F);
    EXPECT_EQ(dsp_get_x87_cw(), 0x037Fu);
    EXPECT_EQ(dsp_set_x87_cw_masked(0x0C00, 0x0C00), 0x037Fu);  // chop
    EXPECT_EQ(dsp_get_x87_cw(), 0x0F7Fu);
    long double chopped = ld_third(1.0L);
    // 0x0F7F with the field 0x0C00 cleared and 0x0800 set is 0x0B7F.
    dsp_update_x87_cw(0x0800, 0x0C00);  // up
    EXPECT_EQ(dsp_get_x87_cw(), 0x0B7Fu);
    long double up = ld_third(1.0L);
    EXPECT_GT(up, chopped);
    dsp_update_x87_cw(0x0800, 0x0C00);
    EXPECT_EQ(dsp_get_x87_cw(), 0x0B7Fu);

    // Portable word: masks, rounding, precision and infinity control both ways.
    dsp_set_x87_cw(0x037F);
    EXPECT_EQ(dsp_control_fp(0, 0), 0x8001Fu);  // all masked, nearest, 64 bits
    EXPECT_EQ(dsp_control_fp(dsp_fp_round_down | dsp_fp_precision_53, dsp_fp_round_mask | dsp_fp_precision_mask),
              0x8001Fu | dsp_fp_round_down | dsp_fp_precision_53);
    // In the x87 word, rounding down is 0x0400 and 53-bit precision is 0x0200; with the low byte
    // 0x7F still in place that makes 0x067F.
    EXPECT_EQ(dsp_get_x87_cw(), 0x067Fu);
    // The zero-divide bit is in the mask but not in the new value, so that exception becomes
    // unmasked. The portable word loses 0x8 (0x8001F to 0x80017), and the x87 word loses 0x4 (0x7F
    // to 0x7B).
    EXPECT_EQ(dsp_control_fp(dsp_fp_precision_24 | dsp_fp_infinity_affine,
                             dsp_fp_precision_mask | dsp_fp_infinity_affine | dsp_fp_zerodivide),
              0x80017u | dsp_fp_round_down | dsp_fp_precision_24 | dsp_fp_infinity_affine);
    EXPECT_EQ(dsp_get_x87_cw(), 0x147Bu);
    // The reserved precision field reads as 64 bits; 0x30000 goes back as 24 bits.
    dsp_set_x87_cw(0x017F);
    EXPECT_EQ(dsp_control_fp(0, 0) & dsp_fp_precision_mask, 0u);
    dsp_control_fp(0x30000, dsp_fp_precision_mask);
    EXPECT_EQ(dsp_get_x87_cw() & 0x0300, 0u);
}

TEST_F(FpTest, X87ExceptionFlags) {
    // With all exceptions masked the division by zero below yields infinity and sets a flag
    // instead of trapping.
    dsp_set_x87_cw(0x037F);
    dsp_clear_fp();
    EXPECT_EQ(dsp_status_fp(), 0u);
    volatile long double one = 1.0L, zero = 0.0L;
    volatile long double inf = one / zero;
    EXPECT_TRUE(std::isinf(static_cast<double>(inf)));
    EXPECT_EQ(dsp_status_fp() & dsp_fp_zerodivide, dsp_fp_zerodivide);
    // The raw status word has zero-divide at bit 2, while the portable word uses its own constant
    // for the same event.
    EXPECT_EQ(dsp_get_x87_sw() & 0x4, 0x4u);
    // Returns the flags as they stood before clearing, so the event is still seen here and gone in
    // the next check.
    EXPECT_EQ(dsp_clear_fp() & dsp_fp_zerodivide, dsp_fp_zerodivide);
    EXPECT_EQ(dsp_status_fp(), 0u);
    volatile long double q = one / 3.0L;
    (void)q;
    EXPECT_EQ(dsp_get_clear_x87_sw() & 0x20, 0x20u);  // inexact
    EXPECT_EQ(dsp_get_x87_sw() & 0x3F, 0u);
}

TEST(FpClass, NanAndFinite) {
    struct Case {
        double x;
        int32_t nan, finite;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Subnormals and both zeros count as finite, infinity is neither NaN nor finite, and the sign
    // and the quiet or signalling kind of a NaN make no difference.
    const Case cases[] = {
        {0.0, 0, 1}, {-0.0, 0, 1}, {1.5, 0, 1}, {DBL_MAX, 0, 1}, {DBL_TRUE_MIN, 0, 1}, {-DBL_MIN, 0, 1},
        {inf, 0, 0}, {-inf, 0, 0}, {std::numeric_limits<double>::quiet_NaN(), 1, 0},
        {-std::numeric_limits<double>::signaling_NaN(), 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dsp_is_nan_f64(c.x), c.nan) << c.x;
        EXPECT_EQ(dsp_is_finite_f64(c.x), c.finite) << c.x;
    }
}

}  // namespace
