// Conversions between 32-bit integers, floats and packed 24-bit samples, against exact integer
// references.
#include <memory>

#include "convert_test_util.h"

namespace {

using namespace convert_test;

using I24Entry = dsp_status (*)(const int32_t*, uint8_t*, int32_t, int32_t);
using F32Entry = dsp_status (*)(const int32_t*, float*, int32_t, int32_t);
// Both entry points take source, destination, count and scale factor, and report a dsp_status. As
// with the other tables here, index b picks the build that build_runs(b) and build_name(b) refer
// to.
const I24Entry kI24[4] = CONVERT_BUILDS(dsp_convert_i32_to_i24);
const F32Entry kF32[4] = CONVERT_BUILDS(dsp_convert_i32_to_f32);

// Takes 64 bits because a scaled value can reach 2^62 in magnitude before it is clamped to the
// 24-bit range.
int64_t sat24(int64_t v) { return v > 8388607 ? 8388607 : v < -8388608 ? -8388608 : v; }

// x / 2^s rounded half to even, from floor division and the remainder.
int64_t div_pow2_half_even(int64_t x, int s) {
    const int64_t d = int64_t(1) << s;
    int64_t q = x / d, r = x % d;
    // C++ division truncates toward zero, so a negative remainder is moved up to give floor
    // division with 0 <= r < d. For x = -3, s = 1, q and r go from -1, -1 to -2, 1.
    if (r < 0) { q -= 1; r += d; }
    // A tie moves up only from an odd q. Thus -3/2 stays at -2, while -1/2, with q = -1 and r = 1,
    // becomes 0.
    if (2 * r > d || (2 * r == d && (q & 1))) q += 1;
    return q;
}

// What dsp_convert_i32_to_i24 must write for x at scale factor sf: the exact value, saturated.
int32_t ref_i24(int32_t x, int32_t sf) {
    if (sf == 0) return int32_t(sat24(x));
    // The cap at 31 is part of the expected result and not just a shortcut. INT32_MAX at sf 40 is
    // divided by 2^31 and rounds to 1, where a true division by 2^40 would give 0.
    if (sf > 0) return int32_t(sat24(div_pow2_half_even(x, sf > 31 ? 31 : sf)));
    // The cap on this side changes no result, because any nonzero x times 2^31 is already far
    // outside 24 bits. Testing sf before negating it also avoids the overflow of -INT32_MIN.
    const int k = sf < -31 ? 31 : -sf;
    // x * 2^k exactly: |x| < 2^31 and k <= 31 fit in 64 bits.
    return int32_t(sat24(x * (int64_t(1) << k)));
}

// Values from 0x800000 up are the negative half: 00 00 80 is 8388608, less 16777216 gives
// -8388608.
int32_t read24(const uint8_t* p) {
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return v >= 0x800000 ? v - 0x1000000 : v;
}

// Stores the low byte first and drops bits 24 to 31, which for a value in 24-bit range are only
// copies of the sign.
void write24(uint8_t* p, int32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

// Mixes four kinds of value with equal chance. Uniform 32-bit numbers alone would land in 24-bit
// range only about once in 256 draws and would hardly ever hit a tie or a limit.
int32_t random_i32(std::mt19937& rng) {
    switch (rng() % 4) {
    case 0: return int32_t(rng());
    // -10000000 to 9999999, which crosses both 24-bit limits, so some values saturate and most do
    // not.
    case 1: return int32_t(rng() % 20000000) - 10000000;
    case 2: return int32_t(rng() % 2001) - 1000;
    default: {
        // The 24-bit limits and their neighbours, the ties at sf 31 (2^30 either side of zero),
        // and the last values that do or do not saturate when doubled.
        const int32_t edge[] = {INT32_MIN, INT32_MAX, 0, 1, -1, 8388607, 8388608, -8388608, -8388609, 1 << 30,
                                (1 << 30) + 1, -(1 << 30), -(1 << 30) - 1, 4194303, 4194304, -4194304, -4194305};
        return edge[rng() % (sizeof edge / sizeof edge[0])];
    }
    }
}

TEST(ConvertI32ToI24, TableOfValues) {
    // A positive sf divides by 2^sf and a negative one multiplies. 640 at sf 8 is 2.5 and goes to
    // the even 2, while 641 is just above the tie and gives 3. 4194303 at sf -1 is 8388606 and
    // fits; 4194304 would be 8388608 and saturates. -1 at sf -23 is exactly the lowest code.
    const struct { int32_t x, sf, y; } cases[] = {
        {8388608, 0, 8388607},   {-8388609, 0, -8388608}, {-1, 0, -1},          {INT32_MAX, 0, 8388607},
        {1, 1, 0},               {3, 1, 2},               {5, 1, 2},            {-1, 1, 0},
        {-3, 1, -2},             {384, 8, 2},             {640, 8, 2},          {641, 8, 3},
        {INT32_MAX, 31, 1},      {1 << 30, 31, 0},        {(1 << 30) + 1, 31, 1}, {-(1 << 30), 31, 0},
        {-(1 << 30) - 1, 31, -1}, {INT32_MIN, 31, -1},    {INT32_MAX, 40, 1},   {INT32_MIN, 40, -1},
        {4194303, -1, 8388606},  {4194304, -1, 8388607},  {-4194304, -1, -8388608}, {-4194305, -1, -8388608},
        {1, -24, 8388607},       {-1, -24, -8388608},     {0, -24, 0},          {1, INT32_MIN, 8388607},
        {-1, INT32_MIN, -8388608}, {0, INT32_MIN, 0},     {-1, -31, -8388608},  {-2, -23, -8388608},
        {1, -23, 8388607},       {-1, -23, -8388608},     {INT32_MIN, -5, -8388608},
    };
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        for (const auto& t : cases) {
            SCOPED_TRACE(testing::Message() << "build " << build_name(b) << " x " << t.x << " sf " << t.sf);
            EXPECT_EQ(ref_i24(t.x, t.sf), t.y);  // the reference agrees with the table
            // Alone, and in the middle of a block.
            for (int32_t n : {1, 16}) {
                alignas(16) int32_t src[16];
                // All 16 slots hold the same value, so the expected result does not depend on the
                // position in the block.
                for (int32_t& v : src) v = t.x;
                uint8_t dst[48];
                ASSERT_EQ(kI24[b](src, dst, n, t.sf), dsp_ok);
                for (int32_t i = 0; i < n; ++i) ASSERT_EQ(read24(dst + 3 * i), t.y) << "n " << n << " i " << i;
            }
        }
    }
    // The bytes themselves.
    const int32_t src[3] = {8388608, -8388609, -1};
    // Uses the plain entry point instead of a table entry, and compares raw bytes so that the byte
    // order is checked without the help of read24.
    uint8_t dst[9];
    ASSERT_EQ(dsp_convert_i32_to_i24(src, dst, 3, 0), dsp_ok);
    const uint8_t want[9] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(dst, want, 9));
}

// Every count and alignment writes exactly 3n bytes of exact results.
TEST(ConvertI32ToI24, EveryCountAndAlignmentWritesExactly3nBytes) {
    std::mt19937 rng(24);
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        // 45 and INT32_MIN lie beyond the caps at 31 and -31. The counts below run through each
        // length from 1 to 21, so whatever block size a build uses up to that length, its
        // leftovers are exercised.
        for (int32_t sf : {0, 1, 7, 23, 31, 45, -1, -8, -23, -24, -30, INT32_MIN})
            for (int32_t n = 1; n <= 21; ++n)
                for (size_t so : {0, 1, 4, 8, 12})
                    for (size_t dof : {0, 1, 3}) {
                        SCOPED_TRACE(testing::Message() << build_name(b) << " sf " << sf << " n " << n << " src+" << so
                                                        << " dst+" << dof);
                        Guarded src(size_t(4) * n, so);
                        for (int32_t i = 0; i < n; ++i) {
                            int32_t v = random_i32(rng);
                            // Copied as bytes because an src offset of 1 leaves the integers
                            // misaligned.
                            std::memcpy(src.data() + 4 * i, &v, 4);
                        }
                        Guarded dst(size_t(3) * n, dof);
                        ASSERT_EQ(kI24[b](src.as<int32_t>(), dst.data(), n, sf), dsp_ok);
                        ASSERT_TRUE(dst.intact());
                        for (int32_t i = 0; i < n; ++i) {
                            int32_t x;
                            std::memcpy(&x, src.data() + 4 * i, 4);
                            // The source is read back from the buffer after the call, so a kernel
                            // that altered its input would not be compared with the values first
                            // stored.
                            ASSERT_EQ(read24(dst.data() + 3 * i), ref_i24(x, sf)) << "i " << i << " x " << x;
                        }
                    }
    }
}

TEST(ConvertI32ToI24, RefusesBadArgumentsWithoutWriting) {
    int32_t src[2] = {1, 2};
    uint8_t dst[6] = {9, 9, 9, 9, 9, 9};
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        // The pointer check comes first: a null pointer is reported even when the count is 0 or
        // -1. A zero count is an error, not an empty success.
        EXPECT_EQ(kI24[b](nullptr, dst, 2, 0), dsp_err_null_ptr);
        EXPECT_EQ(kI24[b](src, nullptr, 0, 0), dsp_err_null_ptr);
        EXPECT_EQ(kI24[b](nullptr, nullptr, -1, 0), dsp_err_null_ptr);
        EXPECT_EQ(kI24[b](src, dst, 0, 0), dsp_err_size);
        EXPECT_EQ(kI24[b](src, dst, INT32_MIN, 3), dsp_err_size);
        // The 9s set before the calls must survive all five refusals.
        for (uint8_t v : dst) EXPECT_EQ(v, 9);
    }
}

// An i32 rounded to float under the given mode, from its integer bits.
float ref_i32_to_f32(int32_t x, uint32_t mode) {
    const bool neg = x < 0;
    // Widened before negation, since the magnitude of INT32_MIN is 2^31 and does not fit in an
    // int32_t.
    const int64_t a = neg ? -int64_t(x) : int64_t(x);
    // Stays 0 for magnitudes below 2^24, which a float holds exactly. For 16777219 it becomes 1,
    // giving unit 2, q = 8388609 and r = 1: a tie with q odd, so nearest goes up to 8388610 * 2 =
    // 16777220.
    int e = 0;  // bits dropped to keep 24 significant ones
    while ((a >> e) >= (int64_t(1) << 24)) ++e;
    const int64_t unit = int64_t(1) << e;
    int64_t q = a >> e, r = a & (unit - 1);
    bool up = false;
    if (r) {
        // The rounding works on the magnitude, so the directed modes depend on the sign. Under
        // kUp, -16777217 drops its remainder and becomes -16777216, which is the larger value;
        // under kDown it grows in magnitude to -16777218.
        switch (mode) {
        case kNearest: up = 2 * r > unit || (2 * r == unit && (q & 1)); break;
        case kZero: up = false; break;
        case kUp: up = !neg; break;
        case kDown: up = neg; break;
        }
    }
    // Rounding up may carry into a 25th bit: INT32_MAX has e = 7 and q = 2^24 - 1, and becomes
    // 2^24 * 2^7 = 2^31.
    double v = std::ldexp(double(q + (up ? 1 : 0)), e);
    return float(neg ? -v : v);  // exact: at most 25 significant bits, a power of two when 25
}

TEST(ConvertI32ToF32, RoundsByTheCallersModeAndScalesExactly) {
    std::mt19937 rng(32);
    // The scale factor is held to -96..126. At 126 the smallest nonzero result is 2^-126, the
    // smallest normal float, and at -96 the largest is 2^31 * 2^96 = 2^127, still finite.
    // INT32_MAX therefore gives the same value at -100 as at -96.
    const struct { int32_t x, sf; float y; } cases[] = {
        {16777217, 0, 16777216.0f}, {16777219, 0, 16777220.0f}, {1, 200, 0x1p-126f}, {1, 126, 0x1p-126f},
        {INT32_MAX, -100, 0x1p127f}, {INT32_MAX, -96, 0x1p127f}, {-3, 1, -1.5f},    {0, 5, 0.0f},
        {INT32_MIN, 0, -0x1p31f},   {1, INT32_MIN, 0x1p96f},    {1, INT32_MAX, 0x1p-126f},
    };
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        SCOPED_TRACE(build_name(b));
        for (const auto& t : cases)
            for (int32_t n : {1, 40}) {
                std::vector<int32_t> src(n, t.x);
                std::vector<float> dst(n);
                ASSERT_EQ(kF32[b](src.data(), dst.data(), n, t.sf), dsp_ok);
                for (float v : dst) EXPECT_EQ(v, t.y) << t.x << " sf " << t.sf;
            }
        for (uint32_t mode : kRoundingModes)
            for (int32_t sf : {0, 3, -7, 126, -96})
                for (int32_t n : {5, 7, 8, 9, 15, 16, 17, 31, 33, 40})
                    for (size_t so : {0, 4, 8, 2})
                        for (size_t dof : {0, 4, 12, 16, 20, 28, 1}) {
                            SCOPED_TRACE(testing::Message() << "mode " << mode << " sf " << sf << " n " << n << " src+"
                                                            << so << " dst+" << dof);
                            Guarded src(size_t(4) * n, so);
                            for (int32_t i = 0; i < n; ++i) {
                                int32_t v = random_i32(rng);
                                std::memcpy(src.data() + 4 * i, &v, 4);
                            }
                            // The extra 32 bytes leave the offset the same modulo 32, so dof still
                            // sets the alignment.
                            Guarded dst(size_t(4) * n, dof + 32);
                            uint32_t before, after;
                            {
                                MxcsrScope m(mode);
                                // Only the rounding-control bits are compared. Converting an
                                // integer that does not fit in 24 bits raises the inexact flag, so
                                // the full register may change.
                                before = _mm_getcsr() & 0x6000;
                                ASSERT_EQ(kF32[b](src.as<int32_t>(), dst.as<float>(), n, sf), dsp_ok);
                                after = _mm_getcsr() & 0x6000;
                            }
                            EXPECT_EQ(after, before);
                            ASSERT_TRUE(dst.intact());
                            // The same limits as the kernel must apply, or the expected value
                            // could become subnormal or overflow.
                            const int s = sf > 126 ? 126 : sf < -96 ? -96 : sf;
                            for (int32_t i = 0; i < n; ++i) {
                                int32_t x;
                                std::memcpy(&x, src.data() + 4 * i, 4);
                                // The mode matters only for the integer-to-float step. With s
                                // limited, the scaling changes just the exponent and is exact.
                                const float want = std::ldexp(ref_i32_to_f32(x, mode), -s);
                                // Bits are compared so that a zero of the wrong sign would be
                                // noticed.
                                ASSERT_EQ(float_to_bits(load_float(dst.data() + 4 * i)), float_to_bits(want))
                                    << "i " << i << " x " << x;
                            }
                        }
    }
}

// In place, and with partial overlap, the values are converted one at a time from first to last.
TEST(ConvertI32ToF32, OverlappingBuffersConvertFirstToLast) {
    std::mt19937 rng(33);
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        for (int32_t n : {3, 7, 8, 24, 100})
            for (int shift : {0, 1, -1, 3, -5})
                for (int32_t sf : {0, 2}) {
                    SCOPED_TRACE(testing::Message() << build_name(b) << " n " << n << " shift " << shift);
                    // Eight spare slots on each side of the n values. The destination starts
                    // between slot 3 and slot 11, so all shifts stay inside the buffer.
                    std::vector<uint32_t> buf(n + 16), model;
                    for (uint32_t& v : buf) v = uint32_t(random_i32(rng));
                    model = buf;
                    const int s0 = 8, d0 = 8 + shift;
                    // Order matters when the destination lies ahead of the source. With shift 1,
                    // step 0 writes slot 9, and step 1 then reads slot 9 and converts those float
                    // bits as an integer. A kernel that loads a whole block before storing would
                    // give other values.
                    for (int32_t i = 0; i < n; ++i) {  // plain scalar model on the same bytes
                        float f = float(int32_t(model[s0 + i])) * (sf ? 0.25f : 1.0f);
                        model[d0 + i] = float_to_bits(f);
                    }
                    ASSERT_EQ(kF32[b](reinterpret_cast<int32_t*>(buf.data() + s0),
                                      reinterpret_cast<float*>(buf.data() + d0), n, sf),
                              dsp_ok);
                    // Compares the whole buffer, so writes outside the n destination slots show up
                    // as well.
                    EXPECT_EQ(buf, model);
                }
    }
}

TEST(ConvertI32ToF32, RefusesBadArgumentsWithoutWriting) {
    int32_t src[2] = {1, 2};
    float dst[2] = {7, 7};
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        // Null wins over a zero count here too, as in the conversion to 24 bits.
        EXPECT_EQ(kF32[b](nullptr, dst, 0, 0), dsp_err_null_ptr);
        EXPECT_EQ(kF32[b](src, nullptr, 2, 0), dsp_err_null_ptr);
        EXPECT_EQ(kF32[b](src, dst, 0, 0), dsp_err_size);
        EXPECT_EQ(kF32[b](src, dst, -4, 1), dsp_err_size);
        EXPECT_EQ(dst[0], 7);
        EXPECT_EQ(dst[1], 7);
    }
}

// The kernels without an entry point.
using FromI24 = void (*)(const uint8_t*, int32_t*, int32_t);
using FromI24F = void (*)(const uint8_t*, float*, int32_t);
using ToI24 = void (*)(const float*, uint8_t*, int32_t);
using ToI24Sf = void (*)(const float*, uint8_t*, int32_t, int32_t);
// These kernels return nothing and so have no way to report a null pointer or a bad count. The
// tests call them only with real buffers and a count of at least 1.
const FromI24 kI24ToI32[4] = CONVERT_BUILDS(dsp_convert_i24_to_i32_kernel);
const FromI24F kI24ToF32[4] = CONVERT_BUILDS(dsp_convert_i24_to_f32_kernel);
const ToI24 kF32ToI24[4] = CONVERT_BUILDS(dsp_convert_f32_to_i24_kernel);
const ToI24Sf kF32ToI24Sf[4] = CONVERT_BUILDS(dsp_convert_f32_to_i24_sf_kernel);

// Sources sit at the very start and end of their own allocation, so that the sanitizer tree
// catches a read of the byte before the first sample or after the last.
TEST(ConvertI24Kernels, ReadExactlyTheirSamples) {
    std::mt19937 rng(240);
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        for (int32_t n = 1; n <= 40; ++n)
            for (size_t dof : {0, 4, 8, 12, 2}) {
                SCOPED_TRACE(testing::Message() << build_name(b) << " n " << n << " dst+" << dof);
                std::unique_ptr<uint8_t[]> src(new uint8_t[3 * n]);
                std::vector<int32_t> want(n);
                for (int32_t i = 0; i < n; ++i) {
                    // Covers the full 24-bit range, -8388608 to 8388607.
                    want[i] = int32_t(rng() % 16777216) - 8388608;
                    // Puts limits at each seventh sample: the lowest at 0 and 14, the highest at 7
                    // and 21. The first sample is therefore a limit at each length.
                    if (i % 7 == 0) want[i] = (i % 2) ? 8388607 : -8388608;
                    write24(src.get() + 3 * i, want[i]);
                }
                Guarded di(size_t(4) * n, dof), df(size_t(4) * n, dof);
                kI24ToI32[b](src.get(), di.as<int32_t>(), n);
                kI24ToF32[b](src.get(), df.as<float>(), n);
                ASSERT_TRUE(di.intact());
                ASSERT_TRUE(df.intact());
                for (int32_t i = 0; i < n; ++i) {
                    int32_t v;
                    std::memcpy(&v, di.data() + 4 * i, 4);
                    ASSERT_EQ(v, want[i]);
                    // Equality needs no tolerance, because a float has 24 significant bits and
                    // holds each 24-bit sample exactly.
                    ASSERT_EQ(load_float(df.data() + 4 * i), float(want[i]));
                }
            }
    }
    const uint8_t bytes[9] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF};
    int32_t out[3];
    // Build A is named directly, and the fixed bytes pin the byte order and sign extension
    // independently of write24.
    dsp_vA::dsp_convert_i24_to_i32_kernel(bytes, out, 3);
    EXPECT_EQ(out[0], 8388607);
    EXPECT_EQ(out[1], -8388608);
    EXPECT_EQ(out[2], -1);
}

int32_t ref_f32_to_i24(float x) {
    // NaN must be handled before the comparisons, which are all false for it, and it maps to the
    // lowest code.
    if (std::isnan(x)) return -8388608;
    // Clamping comes before rounding. 8388607.5 is cut to 8388607, while rounding first would take
    // the tie to the even 8388608, one past the range.
    double d = x < -8388608.0f ? -8388608.0 : x > 8388607.0f ? 8388607.0 : double(x);
    return int32_t(round_half_even(d));
}

TEST(ConvertF32ToI24Kernels, RoundHalfEvenSaturateInEveryMode) {
    // The last row's -8388608.5f is already -8388608 as a float, since floats of that size are 1
    // apart.
    const struct { float x; int32_t y; } table[] = {
        {0.5f, 0},        {1.5f, 2},         {2.5f, 2},       {-0.5f, 0},         {-1.5f, -2},
        {8388607.5f, 8388607}, {1.0e9f, 8388607}, {-1.0e9f, -8388608}, {NAN, -8388608}, {INFINITY, 8388607},
        {-INFINITY, -8388608}, {-0.0f, 0},   {-8388608.5f, -8388608},
    };
    // Checks the reference against the table first, as the kernels are then judged by the
    // reference alone.
    for (const auto& t : table) EXPECT_EQ(ref_f32_to_i24(t.x), t.y) << t.x;
    std::mt19937 rng(241);
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        for (uint32_t mode : kRoundingModes)
            for (int32_t sf : {0, 1, -1, 8, -20, 127, 200, -127, -300})
                for (int32_t n : {1, 8, 9, 10, 16, 17, 25, 40})
                    for (size_t so : {0, 4, 12, 1})
                        for (size_t dof : {0, 1}) {
                            SCOPED_TRACE(testing::Message() << build_name(b) << " mode " << mode << " sf " << sf
                                                            << " n " << n << " src+" << so);
                            Guarded src(size_t(4) * n, so);
                            // With sf 0 the leading samples come from the 13 table rows, so
                            // lengths of 16 and more include all of them; other samples are
                            // random.
                            for (int32_t i = 0; i < n; ++i)
                                store_float(src.data() + 4 * i,
                                            i < int32_t(sizeof table / sizeof table[0]) && sf == 0
                                                ? table[i].x
                                                : sample_value(rng, 9000000.0f));
                            Guarded dst(size_t(3) * n, dof);
                            uint32_t before, after;
                            {
                                MxcsrScope m(mode);
                                before = _mm_getcsr();
                                // Within this test a zero scale factor goes to the plain kernel
                                // and the scaled kernel gets the rest.
                                if (sf == 0)
                                    kF32ToI24[b](src.as<float>(), dst.data(), n);
                                else
                                    kF32ToI24Sf[b](src.as<float>(), dst.data(), n, sf);
                                after = _mm_getcsr();
                            }
                            // Equality of the whole register means that, outside kNearest, the
                            // kernel may leave no new exception flags. At kNearest only the
                            // rounding bits are checked.
                            if (mode != kNearest) { EXPECT_EQ(after, before); }
                            EXPECT_EQ(after & 0x6000, mode);
                            ASSERT_TRUE(dst.intact());
                            // 200 and -300 act as 127 and -127.
                            const int s = sf > 127 ? 127 : sf < -127 ? -127 : sf;
                            for (int32_t i = 0; i < n; ++i) {
                                const float x = load_float(src.data() + 4 * i);
                                // The product in float, rounded to nearest (2^-s is exact; 0 for s = 127).
                                float scaled = x;
                                if (sf != 0) {
                                    // At s = 127 the factor is 0 and not the subnormal 2^-127, so
                                    // finite samples give 0, while an infinity gives NaN and hence
                                    // the lowest code. Otherwise ldexp is exact in double and the
                                    // conversion to float on the next line rounds once; a product
                                    // too large for float becomes infinite and saturates.
                                    double p = s == 127 ? double(x) * 0.0 : std::ldexp(double(x), -s);
                                    scaled = float(p);  // the test runs at round-to-nearest
                                }
                                ASSERT_EQ(read24(dst.data() + 3 * i), ref_f32_to_i24(scaled)) << "x " << x;
                            }
                        }
    }
}

// All builds give build A's bytes on the same random inputs.
TEST(SampleConvert, BuildsAgreeWithBuildA) {
    std::mt19937 rng(5);
    const int32_t n = 1001;
    // Four spare elements allow start offsets up to 3 with the full count n.
    std::vector<int32_t> ints(n + 4);
    std::vector<float> floats(n + 4);
    std::vector<uint8_t> packed(3 * n + 4);
    for (auto& v : ints) v = random_i32(rng);
    for (auto& v : floats) v = sample_value(rng, 9000000.0f);
    for (auto& v : packed) v = uint8_t(rng());
    for (int b = 1; b < 4; ++b) {
        if (!build_runs(b)) continue;
        SCOPED_TRACE(build_name(b));
        for (int off = 0; off < 4; ++off) {
            for (int32_t sf : {0, 5, -5, 31, -31, 100, -100}) {
                std::vector<uint8_t> r(3 * n), o(3 * n);
                kI24[0](ints.data() + off, r.data(), n, sf);
                kI24[b](ints.data() + off, o.data(), n, sf);
                EXPECT_EQ(r, o) << "i32_to_i24 sf " << sf;
                std::vector<float> rf(n), of(n);
                // One element fewer than rf holds, so that the start can shift by one float and
                // still fit.
                kF32[0](ints.data() + off, rf.data() + off % 2, n - 1, sf);
                kF32[b](ints.data() + off, of.data() + off % 2, n - 1, sf);
                EXPECT_EQ(0, std::memcmp(rf.data(), of.data(), 4 * n)) << "i32_to_f32 sf " << sf;
                // r and o are used again without clearing, as this call rewrites all 3n bytes.
                kF32ToI24Sf[0](floats.data() + off, r.data(), n, sf);
                kF32ToI24Sf[b](floats.data() + off, o.data(), n, sf);
                EXPECT_EQ(r, o) << "f32_to_i24_sf sf " << sf;
            }
            std::vector<uint8_t> r(3 * n), o(3 * n);
            kF32ToI24[0](floats.data() + off, r.data(), n);
            kF32ToI24[b](floats.data() + off, o.data(), n);
            EXPECT_EQ(r, o);
            std::vector<int32_t> ri(n + 4), oi(n + 4);
            // Here off counts bytes in the packed source but elements in the destination. An
            // offset of 1 regroups the random bytes into other samples, which is harmless because
            // both builds read the same ones.
            kI24ToI32[0](packed.data() + off, ri.data() + off, n - 1);
            kI24ToI32[b](packed.data() + off, oi.data() + off, n - 1);
            EXPECT_EQ(ri, oi);
            std::vector<float> rf(n + 4), of(n + 4);
            kI24ToF32[0](packed.data() + off, rf.data() + off, n - 1);
            kI24ToF32[b](packed.data() + off, of.data() + off, n - 1);
            // The comparison takes in the elements before off and after the last result. They
            // start as zero in both vectors, so a stray write by one build would show.
            EXPECT_EQ(0, std::memcmp(rf.data(), of.data(), 4 * (n + 4)));
        }
    }
}

}  // namespace
