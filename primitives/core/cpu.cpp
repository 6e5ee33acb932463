// Processor detection, the class routines, the feature mask, the cache-size query and the probes.
// Compiled once for the baseline: this code runs before anyone knows what the processor has.
#include "primitives/core/cpu.h"

#include <cpuid.h>
#include <xmmintrin.h>

#include <cstring>

#include "primitives/core/cpu_seam.h"
#include "primitives/core/dispatch.h"

// Changes only in set_class and dsp_seam_reset_all, in each case together with dsp_cpu_class.
std::atomic<int32_t> dsp_movbe_flag{0};

// Row order carries meaning: dsp_cache_size_leaf2 returns the first row that matches any reported
// byte, so a new row belongs among the rows of its own size. The zero pair must stay last because
// the scan has no other end.
const dsp_cache_descriptor dsp_cache_descriptor_table[] = {
    {0xEC, 24u << 20},
    {0xEB, 18u << 20},
    {0x4D, 16u << 20},
    {0xEA, 12u << 20}, {0x4C, 12u << 20},
    {0xE4, 8u << 20}, {0xDE, 8u << 20}, {0x4B, 8u << 20}, {0x47, 8u << 20},
    {0x4E, 6u << 20}, {0x4A, 6u << 20},
    {0xE3, 4u << 20}, {0xDD, 4u << 20}, {0xD8, 4u << 20}, {0x49, 4u << 20}, {0x29, 4u << 20}, {0x46, 4u << 20},
    {0x48, 3u << 20},
    {0xE2, 2u << 20}, {0xDC, 2u << 20}, {0xD7, 2u << 20}, {0xD2, 2u << 20},
    {0x25, 2u << 20}, {0x7D, 2u << 20}, {0x85, 2u << 20}, {0x45, 2u << 20},
    {0xD6, 1u << 20}, {0xD1, 1u << 20}, {0x23, 1u << 20}, {0x87, 1u << 20},
    {0x7C, 1u << 20}, {0x78, 1u << 20}, {0x84, 1u << 20}, {0x44, 1u << 20},
    {0xD0, 512u << 10}, {0x22, 512u << 10}, {0x7B, 512u << 10}, {0x80, 512u << 10}, {0x86, 512u << 10},
    {0x3E, 512u << 10}, {0x7F, 512u << 10}, {0x83, 512u << 10}, {0x43, 512u << 10},
    {0x3D, 384u << 10},
    {0x21, 256u << 10}, {0x7A, 256u << 10}, {0x82, 256u << 10}, {0x3C, 256u << 10}, {0x3F, 256u << 10}, {0x42, 256u << 10},
    {0x3A, 192u << 10},
    {0x79, 128u << 10}, {0x39, 128u << 10}, {0x3B, 128u << 10}, {0x41, 128u << 10},
    {0, 0},
};

namespace {

// Fills regs in the order EAX, EBX, ECX, EDX. A replacement installed through the seam must keep
// that order, since cpuid() and dsp_cache_size_leaf2 index by it.
void native_cpuid(uint32_t* regs, uint32_t leaf, uint32_t subleaf) {
    unsigned a, b, c, d;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
}

// The instruction splits its 64-bit result over EDX:EAX and faults unless the operating system has
// enabled XSAVE, so dsp_os_avx_enabled looks at CPUID before it calls this.
uint64_t native_xgetbv(uint32_t xcr) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
    return (uint64_t(hi) << 32) | lo;
}

std::atomic<dsp_cpuid_fn> g_cpuid{native_cpuid};
std::atomic<dsp_xgetbv_fn> g_xgetbv{native_xgetbv};
// With 0 here, dsp_get_cpu_features and dsp_get_cache_size give up before issuing CPUID, unless an
// already kept result answers first.
std::atomic<int32_t> g_cpuid_supported{1};

// 1 | 2 | 4 = 7. These three belong to the x86-64 baseline, so the mask holds true before any
// detection has run.
constexpr uint64_t kInitialMask = dsp_feature_mmx | dsp_feature_sse | dsp_feature_sse2;
std::atomic<uint64_t> g_feature_mask{kInitialMask};
std::atomic<int32_t> g_avx_allowed{1};

// The feature word with its valid flag in bit 63, and the cache size (low half) with its status
// (high half): one atomic each, so no reader sees a flag without its value.
constexpr uint64_t kFeaturesValid = uint64_t(1) << 63;
std::atomic<uint64_t> g_features{0};
constexpr uint64_t kCacheNotComputed = uint64_t(1) << 32;  // status 1, size 0
std::atomic<uint64_t> g_cache{kCacheNotComputed};

// The code that dsp_select_cpu_class maps to class 5, and the only one dsp_feature_allowed can
// refuse.
constexpr int32_t kAvxCode = 70;

struct regs4 {
    uint32_t eax, ebx, ecx, edx;
};

regs4 cpuid(uint32_t leaf, uint32_t subleaf = 0) {
    uint32_t r[4];
    dsp_cpuid(r, leaf, subleaf);
    return {r[0], r[1], r[2], r[3]};
}

inline int32_t bit(uint32_t word, int n) { return (word >> n) & 1; }

// Mask, class and MOVBE flag are three separate relaxed stores, so a thread running at the same
// time may see a new mask beside an old class. Choose the class before other threads depend on the
// pair.
void set_class(int32_t cls, uint64_t mask) {
    dsp_set_feature_mask(mask);
    dsp_cpu_class.store(cls, std::memory_order_relaxed);
    dsp_movbe_flag.store(cls == 3 ? 1 : 0, std::memory_order_relaxed);
}

// 16-bit x87 control and status words.
uint16_t fnstcw() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void fldcw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
uint16_t fnstsw() {
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}
// The no-wait form clears the exception flags without first delivering a pending unmasked
// exception.
void fnclex() { __asm__ volatile("fnclex"); }

// x87 exception bits (mask bits of the control word, flags of the status word) and their
// portable counterparts.
struct fp_bit {
    uint32_t x87, portable;
};
// Positions 0 to 5 mean the same exceptions in both x87 words, so one table serves the control
// word, the status word and the conversion back.
constexpr fp_bit kExceptionBits[] = {
    {1u << 0, dsp_fp_invalid}, {1u << 1, dsp_fp_denormal}, {1u << 2, dsp_fp_zerodivide},
    {1u << 3, dsp_fp_overflow}, {1u << 4, dsp_fp_underflow}, {1u << 5, dsp_fp_inexact},
};

uint32_t exceptions_to_portable(uint32_t x87) {
    uint32_t p = 0;
    for (const fp_bit& b : kExceptionBits)
        if (x87 & b.x87) p |= b.portable;
    return p;
}

// Example: 0x037F has all six exception masks set, rounding field 0 and precision field 3, which
// gives 0x8001F: the six portable mask bits and nothing else.
uint32_t cw_to_portable(uint32_t cw) {
    uint32_t p = exceptions_to_portable(cw);
    static constexpr uint32_t kRound[4] = {0, dsp_fp_round_down, dsp_fp_round_up, dsp_fp_round_chop};
    p |= kRound[(cw >> 10) & 3];
    // Precision field 3 is extended precision and reads as 0 in the portable word; the reserved
    // value 1 is reported the same way.
    static constexpr uint32_t kPrecision[4] = {dsp_fp_precision_24, 0, dsp_fp_precision_53, 0};
    p |= kPrecision[(cw >> 8) & 3];
    if (cw & (1u << 12)) p |= dsp_fp_infinity_affine;
    return p;
}

// Bits the portable word does not describe keep the value they had.
uint16_t portable_to_cw(uint32_t p, uint32_t old_cw) {
    // 0x1F3F covers the exception masks (bits 0-5), precision (8-9), rounding (10-11) and infinity
    // control (12). They are cleared first because the steps below only OR bits in.
    uint32_t cw = old_cw & ~uint32_t(0x1F3F);
    for (const fp_bit& b : kExceptionBits)
        if (p & b.portable) cw |= b.x87;
    // The portable rounding values use the processor's own encoding, so moving the field from bits
    // 8-9 to bits 10-11 is enough: 0x300 becomes 0xC00.
    cw |= ((p & dsp_fp_round_mask) >> 8) << 10;
    uint32_t prec = p & dsp_fp_precision_mask;
    // Portable 0 selects extended precision (3) and dsp_fp_precision_53 selects 2; the other two
    // values of the field fall to 24 bits (0).
    cw |= (prec == 0 ? 3u : prec == dsp_fp_precision_53 ? 2u : 0u) << 8;
    if (p & dsp_fp_infinity_affine) cw |= 1u << 12;
    return static_cast<uint16_t>(cw);
}

}  // namespace

// ---- seam

extern "C" void dsp_seam_set_cpuid(dsp_cpuid_fn fn) { g_cpuid.store(fn ? fn : native_cpuid); }
// Installing a hook leaves the kept feature word and cache size alone; call dsp_seam_reset_caches
// as well, or the old answers go on being returned.
extern "C" void dsp_seam_set_xgetbv(dsp_xgetbv_fn fn) { g_xgetbv.store(fn ? fn : native_xgetbv); }
extern "C" void dsp_seam_set_cpuid_supported(int32_t supported) { g_cpuid_supported.store(supported ? 1 : 0); }
extern "C" void dsp_seam_set_avx_allowed(int32_t allowed) { g_avx_allowed.store(allowed ? 1 : 0); }

// Class and feature mask stay as they are, so detection has to run again before the entry points
// follow a new pretend processor.
extern "C" void dsp_seam_reset_caches(void) {
    g_features.store(0);
    g_cache.store(kCacheNotComputed);
}

extern "C" void dsp_seam_reset_all(void) {
    dsp_seam_set_cpuid(nullptr);
    dsp_seam_set_xgetbv(nullptr);
    dsp_seam_set_cpuid_supported(1);
    dsp_seam_set_avx_allowed(1);
    dsp_seam_reset_caches();
    g_feature_mask.store(kInitialMask);
    dsp_cpu_class.store(0);
    dsp_movbe_flag.store(0);
}

// ---- CPUID and the feature word

extern "C" void dsp_cpuid(uint32_t* regs, uint32_t leaf, uint32_t subleaf) {
    g_cpuid.load(std::memory_order_relaxed)(regs, leaf, subleaf);
}

extern "C" int32_t dsp_cpuid_supported(void) { return g_cpuid_supported.load(std::memory_order_relaxed); }

extern "C" uint32_t dsp_cpuid_max_leaf(void) { return cpuid(0).eax; }

extern "C" int32_t dsp_os_avx_enabled(void) {
    regs4 r = cpuid(1);
    // Bit 27 (OSXSAVE) must be tested before XGETBV runs, since the instruction is undefined
    // without it; bit 28 is AVX itself.
    if (!bit(r.ecx, 27) || !bit(r.ecx, 28)) return 0;
    uint64_t xcr0 = g_xgetbv.load(std::memory_order_relaxed)(0);
    // XCR0 bits 1 and 2 stand for the XMM and YMM state. Both are needed, or the system would not
    // preserve the 256-bit registers across a context switch.
    return (xcr0 & 6) == 6 ? 1 : 0;
}

extern "C" int32_t dsp_cpu_is_genuine_intel(void) {
    regs4 r = cpuid(0);
    char vendor[12];
    // The vendor string is laid out in the order EBX, EDX, ECX, not in register order.
    std::memcpy(vendor, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 1 : 0;
}

extern "C" int32_t dsp_get_cpu_features(uint64_t* features) {
    // The acquire load pairs with the release store at the end. Threads that arrive together
    // before then each compute the word and store it.
    uint64_t kept = g_features.load(std::memory_order_acquire);
    if (kept & kFeaturesValid) {
        *features = kept & ~kFeaturesValid;
        return 1;
    }
    // This failure is not kept and leaves *features untouched, so a later call tries again.
    if (!dsp_cpuid_supported()) return 0;
    regs4 r = cpuid(1);
    uint64_t f = 0;
    // Moves processor bits to the dsp_feature_* positions: SSSE3, for example, is ECX bit 9 and
    // lands in bit 4.
    f |= uint64_t(bit(r.edx, 23)) << 0;
    f |= uint64_t(bit(r.edx, 25)) << 1;
    f |= uint64_t(bit(r.edx, 26)) << 2;
    f |= uint64_t(bit(r.ecx, 0)) << 3;
    f |= uint64_t(bit(r.ecx, 9)) << 4;
    f |= uint64_t(bit(r.ecx, 22)) << 5;
    f |= uint64_t(bit(r.ecx, 19)) << 6;
    f |= uint64_t(bit(r.ecx, 20)) << 7;
    f |= uint64_t(bit(r.ecx, 28)) << 8;
    // AVX in bit 8 says what the processor has, bit 9 whether the system saves its registers;
    // class 5 needs both.
    if (bit(r.ecx, 27) && bit(r.ecx, 28)) f |= uint64_t(dsp_os_avx_enabled()) << 9;
    f |= uint64_t(bit(r.ecx, 25)) << 10;
    f |= uint64_t(bit(r.ecx, 1)) << 11;
    // Leaf 0x20000001 is asked only when the base family is 11; on other processors bit 12 stays
    // 0.
    if (((r.eax >> 8) & 15) == 11) f |= uint64_t(bit(cpuid(0x20000001).edx, 1)) << 12;
    g_features.store(f | kFeaturesValid, std::memory_order_release);
    *features = f;
    return 1;
}

extern "C" dsp_status dsp_query_cpu_features(uint64_t* features, uint32_t* regs) {
    uint64_t f;
    // Comes before the null check, so without CPUID the caller gets the warning even for a null
    // pointer.
    if (!dsp_get_cpu_features(&f)) return dsp_warn_no_feature;
    if (!features) return dsp_err_null_ptr;
    // features is also an input: its eight bytes are saved before the result overwrites them. If
    // they spell "getinfoa", regs[0] and regs[2] choose the leaf and subleaf; otherwise regs
    // receives leaf 1. The caller must therefore initialize *features.
    uint64_t on_entry;
    std::memcpy(&on_entry, features, 8);
    *features = f;
    if (!regs) return dsp_ok;
    if (std::memcmp(&on_entry, "getinfoa", 8) == 0)
        dsp_cpuid(regs, regs[0], regs[2]);
    else
        dsp_cpuid(regs, 1, 0);
    return dsp_ok;
}

// ---- feature mask

extern "C" int32_t dsp_store_feature_mask(uint64_t mask) {
    // Replaces the whole mask without comparing it to the processor, and the class stays
    // unchanged. The return value is 1 here but 0 from dsp_set_feature_mask.
    g_feature_mask.store(mask, std::memory_order_relaxed);
    return 1;
}

extern "C" int32_t dsp_set_feature_mask(uint64_t mask) {
    dsp_store_feature_mask(mask);
    return 0;
}

extern "C" uint64_t dsp_get_feature_mask(void) { return g_feature_mask.load(std::memory_order_relaxed); }

extern "C" int32_t dsp_has_features(uint64_t requested) {
    // All requested bits must be present, so a request of 0 yields 1. The answer comes from the
    // mask, not from CPUID.
    return (dsp_get_feature_mask() & requested) == requested ? 1 : 0;
}

extern "C" int32_t dsp_feature_allowed(int32_t code) {
    return code == kAvxCode && g_avx_allowed.load(std::memory_order_relaxed) == 0 ? 0 : 1;
}

extern "C" int32_t dsp_allow_feature(int32_t code) {
    if (code == kAvxCode) g_avx_allowed.store(1, std::memory_order_relaxed);
    return 0;
}

// ---- class routines

extern "C" dsp_status dsp_detect_cpu_class(void) {
    uint64_t f = 0;
    // Passing null for regs asks for the feature word alone.
    dsp_status st = dsp_query_cpu_features(&f, nullptr);
    if (st != dsp_ok) {
        set_class(0, kInitialMask);
        return st;
    }
    // Tested from the highest class down, first match wins. The masks for classes 5 and 4 drop
    // MOVBE (bit 5), and 0xCDF also drops both AVX bits, so an AVX processor that is refused class
    // 5 can take class 4 without its mask claiming AVX.
    if ((f & dsp_feature_avx) && (f & dsp_feature_os_avx) && dsp_feature_allowed(kAvxCode))
        set_class(5, f & 0xFDF);
    else if (f & dsp_feature_sse41)
        set_class(4, f & 0xCDF);
    else if ((f & dsp_feature_ssse3) && (f & dsp_feature_movbe))
        set_class(3, f & 0x3F);
    else if (f & dsp_feature_ssse3)
        set_class(2, f & 0x1F);
    else if (f & dsp_feature_sse3)
        set_class(1, f & 0xF);
    else {
        // Below SSE3 the class is still set, with at most the three baseline bits; the warning
        // only reports it.
        set_class(0, f & 7);
        st = dsp_warn_no_feature;
    }
    // Replaces an earlier warning but not the class: another vendor's processor keeps the class
    // its features earned.
    if (!dsp_cpuid_supported() || !dsp_cpu_is_genuine_intel()) st = dsp_warn_vendor;
    return st;
}

extern "C" dsp_status dsp_init_cpu_class_auto(void) { return dsp_detect_cpu_class(); }

extern "C" dsp_status dsp_select_cpu_class(int32_t code) {
    // Apart from -1, codes are applied without asking CPUID or the AVX permission, so the caller
    // must name a class the processor can run.
    switch (code) {
        case -1: return dsp_init_cpu_class_auto();
        case 0: case 32: case 66: set_class(1, 0xF); return dsp_ok;
        case 33: case 34: case 67: set_class(2, 0x1F); return dsp_ok;
        case 36: set_class(3, 0x3F); return dsp_ok;
        // The next three rows share class 4 and differ in the mask: 0x5F stops at SSE4.1, 0xDF
        // adds SSE4.2, and 0xCDF adds AES and PCLMULQDQ.
        case 35: case 68: set_class(4, 0x5F); return dsp_ok;
        case 37: case 69: set_class(4, 0xDF); return dsp_ok;
        case 38: case 71: set_class(4, 0xCDF); return dsp_ok;
        case 70: set_class(5, 0xFDF); return dsp_ok;
        // Refused codes, here and in the default case, leave class and mask as they were.
        case 64: case 65: case 96: return dsp_warn_no_feature;
        default: return code >= 1 && code <= 11 ? dsp_warn_no_feature : dsp_warn_cpu_code;
    }
}

extern "C" dsp_status dsp_init_cpu_class(int32_t code) { return dsp_select_cpu_class(code); }

// ---- cache size

extern "C" int32_t dsp_cache_size_leaf2(const dsp_cache_descriptor* table) {
    uint32_t r[4];
    dsp_cpuid(r, 2, 0);
    // The low byte of EAX is a call count, not a descriptor; only the value 1 is handled.
    if ((r[0] & 0xFF) != 1) return -1;
    uint8_t bytes[16];
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        // A set bit 31 means that the register holds no valid descriptors.
        if (r[i] >> 31) continue;
        // Byte 0 of EAX is skipped as the count, so at most 3 + 4 * 3 = 15 bytes are stored. EAX =
        // 0x00007D01 yields 7D, 00, 00, and 0x7D matches the 2 MiB row.
        for (int k = i == 0 ? 1 : 0; k < 4; ++k) bytes[count++] = static_cast<uint8_t>(r[i] >> (8 * k));
    }
    if (count == 0) return -1;
    // The table is the outer loop, so the largest matching size wins whatever the order of the
    // bytes.
    for (const dsp_cache_descriptor* e = table; e->descriptor || e->size; ++e)
        for (int k = 0; k < count; ++k)
            if (bytes[k] == (e->descriptor & 0xFF)) return static_cast<int32_t>(e->size);
    return -1;
}

namespace {

// Both halves pass through uint32_t so that a negative value cannot sign-extend into its
// neighbour. Status 1 is reserved for "not computed".
uint64_t pack_cache(dsp_status st, int32_t size) {
    return (uint64_t(uint32_t(st)) << 32) | uint32_t(size);
}

// Failures are kept as well as sizes, so later calls return the same status without running CPUID
// again.
dsp_status keep_cache(dsp_status st, int32_t size, int32_t* out) {
    g_cache.store(pack_cache(st, size), std::memory_order_relaxed);
    *out = size;
    return st;
}

}  // namespace

extern "C" dsp_status dsp_get_cache_size(int32_t* size) {
    if (!size) return dsp_err_null_ptr;
    uint64_t kept = g_cache.load(std::memory_order_relaxed);
    dsp_status kept_status = static_cast<int32_t>(kept >> 32);
    if (kept_status != 1) {
        *size = static_cast<int32_t>(uint32_t(kept));
        return kept_status;
    }
    if (!dsp_cpuid_supported()) return keep_cache(dsp_warn_no_feature, 0, size);
    uint32_t max_leaf = dsp_cpuid_max_leaf();
    if (max_leaf < 2 || !dsp_cpu_is_genuine_intel()) return keep_cache(dsp_warn_no_feature, 0, size);
    // Without leaf 4 the size has to come from the descriptor bytes, where -1 means that none was
    // recognized.
    if (max_leaf < 4) {
        int32_t s = dsp_cache_size_leaf2(dsp_cache_descriptor_table);
        return s >= 0 ? keep_cache(dsp_ok, s, size) : keep_cache(dsp_warn_cache_size, 0, size);
    }
    uint32_t largest = 0;
    // Subleaves normally end with type 0; the limit of 32 ends the loop even if that never
    // appears.
    for (uint32_t sub = 0; sub < 32; ++sub) {
        regs4 r = cpuid(4, sub);
        uint32_t type = r.eax & 31;
        if (type == 0) break;
        // Type 2 is an instruction cache, which does not count towards the data size.
        if (type == 2) continue;
        // The fields hold their values minus one. EBX = 0x01C0003F with ECX = 63 gives 64-byte
        // lines, 1 partition, 8 ways and 64 sets: 32768 bytes.
        uint32_t line = (r.ebx & 0xFFF) + 1;
        uint32_t partitions = ((r.ebx >> 12) & 0x3FF) + 1;
        uint32_t ways = (r.ebx >> 22) + 1;
        uint32_t s = line * (r.ecx + 1) * partitions * ways;
        if (s > largest) largest = s;
    }
    if (largest == 0) return keep_cache(dsp_warn_cache_size, 0, size);
    return keep_cache(dsp_ok, static_cast<int32_t>(largest), size);
}

// ---- probes

extern "C" int32_t dsp_has_tsc(void) { return bit(cpuid(1).edx, 4); }
extern "C" int32_t dsp_has_mmx(void) { return bit(cpuid(1).edx, 23); }
extern "C" int32_t dsp_has_sse(void) { return bit(cpuid(1).edx, 25); }
extern "C" int32_t dsp_has_sse2(void) { return bit(cpuid(1).edx, 26); }
extern "C" int32_t dsp_has_htt(void) {
    regs4 r = cpuid(1);
    // The flag alone does not suffice: EBX bits 16-23 must also count more than one logical
    // processor.
    return bit(r.edx, 28) && ((r.ebx >> 16) & 0xFF) > 1 ? 1 : 0;
}
extern "C" int32_t dsp_has_sse3(void) { return bit(cpuid(1).ecx, 0); }
extern "C" int32_t dsp_has_long_mode(void) {
    // Leaf 0x80000000 reports the highest extended leaf, which must reach 0x80000001 before that
    // one is read.
    if (cpuid(0x80000000).eax < 0x80000001) return 0;
    return bit(cpuid(0x80000001).edx, 29);
}
extern "C" int32_t dsp_has_ssse3(void) { return bit(cpuid(1).ecx, 9); }
extern "C" int32_t dsp_has_sse41(void) { return bit(cpuid(1).ecx, 19); }
extern "C" int32_t dsp_has_sse42(void) { return bit(cpuid(1).ecx, 20); }
extern "C" int32_t dsp_has_movbe(void) { return bit(cpuid(1).ecx, 22); }
extern "C" int32_t dsp_cores_per_package(void) {
    if (dsp_cpuid_max_leaf() < 4) return 1;
    // EAX bits 26-31 hold the number of core IDs minus one.
    return static_cast<int32_t>(cpuid(4, 0).eax >> 26) + 1;
}

extern "C" void dsp_cpu_info(dsp_cpu_info_record* info) {
    if (!info) return;
    regs4 r1 = cpuid(1);
    regs4 r2 = cpuid(2);
    // Base and extended family and model are stored as raw fields; combining them is left to the
    // caller.
    info->family = (r1.eax >> 8) & 15;
    info->stepping = r1.eax & 15;
    info->model = (r1.eax >> 4) & 15;
    info->type = (r1.eax >> 12) & 3;
    info->features_edx = r1.edx;
    info->leaf2_eax = r2.eax;
    info->leaf2_edx = r2.edx;
    info->mmx = bit(r1.edx, 23);
    info->sse = bit(r1.edx, 25);
    info->sse2 = bit(r1.edx, 26);
    info->htt = dsp_has_htt();
    info->sse3 = bit(r1.ecx, 0);
    info->long_mode = dsp_has_long_mode();
    info->ssse3 = bit(r1.ecx, 9);
    info->cores_per_package = dsp_cores_per_package();
    info->sse41 = bit(r1.ecx, 19);
    info->sse42 = bit(r1.ecx, 20);
    info->ext_family = (r1.eax >> 20) & 0xFF;
    info->ext_model = (r1.eax >> 16) & 15;
    info->movbe = bit(r1.ecx, 22);
    // The processor's bit only; dsp_os_avx_enabled tells whether the system supports it too.
    info->avx = bit(r1.ecx, 28);
    info->osxsave = bit(r1.ecx, 27);
}

extern "C" uint64_t dsp_read_tsc(void) {
    uint32_t lo, hi;
    // RDTSC does not serialize, so neighbouring instructions may execute on either side of the
    // reading.
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (uint64_t(hi) << 32) | lo;
}

extern "C" uint32_t dsp_get_mxcsr(void) { return _mm_getcsr(); }
extern "C" void dsp_set_mxcsr(uint32_t value) { _mm_setcsr(value); }

extern "C" uint32_t dsp_reset_mxcsr(void) {
    uint32_t old = _mm_getcsr();
    // The processor's reset value: all exceptions masked, rounding to nearest, flags clear,
    // flush-to-zero and denormals-are-zero off.
    _mm_setcsr(0x1F80);
    return old;
}

extern "C" uint32_t dsp_set_mxcsr_masked(uint32_t value, uint32_t mask) {
    uint32_t old = _mm_getcsr();
    _mm_setcsr((old & ~mask) | (value & mask));
    return old;
}

extern "C" uint32_t dsp_set_mxcsr_rounding(uint32_t rc) {
    uint32_t old = _mm_getcsr();
    // rc must already sit in bits 13-14, such as 0x2000 for rounding down, and carry no other
    // bits, since it is ORed in unmasked. The write is skipped when the mode already matches.
    if ((old & 0x6000) != rc) _mm_setcsr((old & ~0x6000u) | rc);
    return old;
}

extern "C" int32_t dsp_has_daz(void) {
    // FXSAVE requires a 16-byte aligned area of 512 bytes. The MXCSR mask lies at offset 28, and
    // its bit 6 tells whether denormals-are-zero may be set.
    alignas(16) uint8_t area[512];
    std::memset(area, 0, sizeof area);
    __asm__ volatile("fxsave %0" : "=m"(area));
    uint32_t mask;
    std::memcpy(&mask, area + 28, 4);
    return mask != 0 && (mask & 0x40) ? 1 : 0;
}

extern "C" uint32_t dsp_get_x87_cw(void) { return fnstcw(); }

extern "C" uint32_t dsp_set_x87_cw_masked(uint32_t value, uint32_t mask) {
    uint16_t old = fnstcw();
    fldcw(static_cast<uint16_t>((old & ~mask) | (value & mask)));
    return old;
}

extern "C" void dsp_update_x87_cw(uint32_t value, uint32_t mask) {
    uint16_t old = fnstcw();
    // Unlike dsp_set_x87_cw_masked, value is not masked here, so its bits must lie within mask.
    if ((old & mask) != value) fldcw(static_cast<uint16_t>((old & ~mask) | value));
}

extern "C" void dsp_set_x87_cw(uint32_t value) { fldcw(static_cast<uint16_t>(value)); }

extern "C" uint32_t dsp_get_x87_sw(void) { return fnstsw(); }

extern "C" uint32_t dsp_get_clear_x87_sw(void) {
    // Read before clearing, or the flags would be lost.
    uint16_t sw = fnstsw();
    fnclex();
    return sw;
}

extern "C" uint32_t dsp_control_fp(uint32_t value, uint32_t mask) {
    uint16_t cw = fnstcw();
    // Bits outside mask come from the current control word, so a mask of 0 returns the present
    // settings. The result is the new portable word, not the previous one.
    uint32_t p = (value & mask) | (cw_to_portable(cw) & ~mask);
    fldcw(portable_to_cw(p, cw));
    return p;
}

extern "C" uint32_t dsp_status_fp(void) { return exceptions_to_portable(fnstsw()); }

extern "C" uint32_t dsp_clear_fp(void) {
    uint32_t p = exceptions_to_portable(fnstsw());
    fnclex();
    return p;
}

extern "C" int32_t dsp_is_nan_f64(double x) {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    // An all-ones exponent with a nonzero fraction is a NaN; a zero fraction is infinity and gives
    // 0. Testing the bits as an integer raises no floating-point exception.
    return ((u >> 52) & 0x7FF) == 0x7FF && (u & ((uint64_t(1) << 52) - 1)) ? 1 : 0;
}

extern "C" int32_t dsp_is_finite_f64(double x) {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    // Infinities and NaNs share the all-ones exponent, so both give 0.
    return ((u >> 52) & 0x7FF) == 0x7FF ? 0 : 1;
}
