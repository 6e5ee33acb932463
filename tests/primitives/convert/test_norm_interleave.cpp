// Full-scale interleave and de-interleave kernels: exact end points, exact round trips of every
// 16- and 24-bit sample, and the same values at every layout and rounding mode.
#include "convert_test_util.h"

namespace {

using namespace convert_test;

using De16 = void (*)(const int16_t*, float* const*, int64_t, int64_t);
using De24 = void (*)(const uint8_t*, float* const*, int64_t, int64_t);
using In16 = void (*)(const float* const*, int64_t, int64_t, int16_t*);
using In24 = void (*)(const float* const*, int64_t, int64_t, uint8_t*);
// One entry per build, and entry b is the same build in all four tables and in build_name(b). The
// tests ask build_runs(b) before using an entry, except that entry 0 is the reference in
// BuildsAgreeWithBuildA and is called there without asking.
const De16 kDe16[4] = CONVERT_BUILDS(dsp_deinterleave_i16_to_f32_norm);
const De24 kDe24[4] = CONVERT_BUILDS(dsp_deinterleave_i24_to_f32_norm);
const In16 kIn16[4] = CONVERT_BUILDS(dsp_interleave_f32_to_i16_norm);
const In24 kIn24[4] = CONVERT_BUILDS(dsp_interleave_f32_to_i24_norm);

// Bytes are lowest first. The three bytes give 0 to 16777215, and the upper half stands for
// negatives: FF FF FF is 16777215, less 16777216 gives -1, and 00 00 80 gives -8388608.
int32_t read24(const uint8_t* p) {
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return v >= 0x800000 ? v - 0x1000000 : v;
}
// Keeps the low 24 bits only, so v must lie in -8388608..8388607 for read24 to give it back.
void write24(uint8_t* p, int32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

// One channel of one frame. LayoutsGiveTheValuesOfSingleSamples makes the same kind of call to get
// the value a sample has alone.
float de16_one(int b, int16_t x) {
    alignas(16) float y;
    float* ch[1] = {&y};
    kDe16[b](&x, ch, 1, 1);
    return y;
}
float de24_one(int b, int32_t x) {
    uint8_t s[3];
    write24(s, x);
    float y;
    float* ch[1] = {&y};
    kDe24[b](s, ch, 1, 1);
    return y;
}
int16_t in16_one(int b, float x) {
    const float* ch[1] = {&x};
    int16_t y;
    kIn16[b](ch, 1, 1, &y);
    return y;
}
int32_t in24_one(int b, float x) {
    const float* ch[1] = {&x};
    uint8_t y[3];
    kIn24[b](ch, 1, 1, y);
    return read24(y);
}

TEST(NormInterleave, EndPointsAndSpecialValues) {
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        SCOPED_TRACE(build_name(b));
        // The mapping is (x + 0.5) / 32767.5, which puts both extremes exactly on the unit
        // interval: 32767.5 / 32767.5 is 1 and -32767.5 / 32767.5 is -1.
        EXPECT_EQ(de16_one(b, 32767), 1.0f);
        EXPECT_EQ(de16_one(b, -32768), -1.0f);
        // Sample 0 does not become 0.0f. It becomes 0.5 / 32767.5 = 1/65535, whose nearest float
        // is 2^-16 * (1 + 2^-16), compared here by its bits.
        EXPECT_EQ(float_to_bits(de16_one(b, 0)), 0x37800080u);
        // The half-step offset makes the codes symmetric about zero: -1 gives -0.5 / 32767.5, the
        // exact negative of what 0 gives.
        EXPECT_EQ(de16_one(b, -1), -de16_one(b, 0));
        EXPECT_NEAR(de16_one(b, 1), 4.5777066e-05, 1e-11);
        EXPECT_NEAR(de16_one(b, 16384), 0.50002289, 1e-7);
        EXPECT_EQ(de24_one(b, 8388607), 1.0f);
        EXPECT_EQ(de24_one(b, -8388608), -1.0f);
        EXPECT_EQ(de24_one(b, 0), float(0.5 / 8388607.5));
        EXPECT_NEAR(de24_one(b, 0), 5.96046519e-08, 1e-15);
        EXPECT_EQ(de24_one(b, -1), -de24_one(b, 0));

        // The way back is x * 32767.5 - 0.5, clamped and rounded half to even. 0.0f gives -0.5, a
        // tie that goes to 0. The value with bits 0x38000080 is 2/65535: its product rounds to 1,
        // the difference is 0.5, and that tie also goes to 0, where rounding halves up would give
        // 1. NaN takes the top code.
        const struct { float x; int16_t y; } to16[] = {
            {1.0f, 32767},   {-1.0f, -32768}, {0.0f, 0},        {2.0f, 32767},       {INFINITY, 32767},
            {-2.0f, -32768}, {-INFINITY, -32768}, {NAN, 32767}, {bits_to_float(0x38000080u), 0}, {-0.0f, 0},
        };
        for (const auto& t : to16) EXPECT_EQ(in16_one(b, t.x), t.y) << t.x;
        EXPECT_EQ(in16_one(b, de16_one(b, 1)), 1);
        const struct { float x; int32_t y; } to24[] = {
            {1.0f, 8388607}, {-1.0f, -8388608}, {0.0f, 0}, {NAN, 8388607}, {INFINITY, 8388607}, {-INFINITY, -8388608},
        };
        for (const auto& t : to24) EXPECT_EQ(in24_one(b, t.x), t.y) << t.x;
    }
}

// Every sample survives float and back; the float is within an ulp of (x + 0.5) / F.
TEST(NormInterleave, EverySampleRoundTrips) {
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        SCOPED_TRACE(build_name(b));
        {
            std::vector<int16_t> src(65536), back(65536);
            // Static, so its 256 KiB stay off the stack. All builds share it, and each one refills
            // it before reading it back.
            alignas(16) static float mid[65536];
            for (int i = 0; i < 65536; ++i) src[i] = int16_t(i - 32768);
            float* ch[1] = {mid};
            const float* cch[1] = {mid};
            kDe16[b](src.data(), ch, 1, 65536);
            kIn16[b](cch, 1, 65536, back.data());
            EXPECT_EQ(src, back);
            // The round trip alone would pass if both directions shared a wrong scale, so some
            // floats are also held against the formula. The step of 97 is odd, so the low bits of
            // the samples tested vary.
            for (int i = 0; i < 65536; i += 97) {
                const double want = (src[i] + 0.5) / 32767.5;
                EXPECT_NEAR(mid[i], want, std::fabs(want) * 2e-7 + 1e-12);
            }
        }
        // The 2^24 sample values are covered in 16 chunks of 2^20, which keeps the buffers to a
        // few MiB. The chunk size divides the range evenly, so the last chunk starts at 7340032
        // and ends exactly at 8388607.
        constexpr int kChunk = 1 << 20;
        std::vector<uint8_t> src(3 * kChunk), back(3 * kChunk);
        std::vector<float> mid(kChunk);
        float* ch[1] = {mid.data()};
        const float* cch[1] = {mid.data()};
        for (int32_t base = -8388608; base < 8388608; base += kChunk) {
            for (int i = 0; i < kChunk; ++i) write24(&src[3 * i], base + i);
            kDe24[b](src.data(), ch, 1, kChunk);
            kIn24[b](cch, 1, kChunk, back.data());
            ASSERT_EQ(src, back) << "chunk from " << base;
            // Only the first float of each chunk is checked against the formula. The chunk at base
            // 0 has the smallest such value, about 6e-8, which is why the absolute part of the
            // tolerance is as small as 1e-15.
            const double want = (base + 0.5) / 8388607.5;
            EXPECT_NEAR(mid[0], want, std::fabs(want) * 2e-7 + 1e-15);
        }
    }
}

// Channel counts, frame counts and channel alignments: each value is what it is alone, in its
// interleaved place, nothing else written; the interleavers ignore the caller's rounding mode.
TEST(NormInterleave, LayoutsGiveTheValuesOfSingleSamples) {
    std::mt19937 rng(1107);
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        for (int64_t c : {1, 2, 5})
            for (int64_t n : {1, 7, 8, 9, 15, 16, 17, 33})
                for (size_t off : {0, 4, 8, 12, 1})
                    for (uint32_t mode : {kNearest, kZero, kUp}) {
                        SCOPED_TRACE(testing::Message() << build_name(b) << " c " << c << " n " << n << " off " << off
                                                        << " mode " << mode);
                        std::vector<Guarded> planes;
                        std::vector<float*> ch;
                        // Adding multiples of 16 gives the channels different offsets but leaves
                        // each offset the same modulo 16. Offset 1 breaks float alignment, so the
                        // planes are read and written through load_float and store_float.
                        for (int64_t k = 0; k < c; ++k) planes.emplace_back(size_t(4) * n, off + 16 * k);
                        // Pointers are collected only after planes has stopped growing, since
                        // growth may move its elements.
                        for (auto& p : planes) ch.push_back(p.as<float>());
                        std::vector<int16_t> i16(c * n);
                        std::vector<uint8_t> i24(3 * c * n);
                        for (auto& v : i16) v = int16_t(rng());
                        for (auto& v : i24) v = uint8_t(rng());
                        Guarded out16(size_t(2) * c * n, off);
                        Guarded out24(size_t(3) * c * n, off);
                        // Declared outside the block below so that the checks, and the reference
                        // arithmetic, run after MxcsrScope has ended.
                        uint32_t before, after;
                        {
                        MxcsrScope m(mode);
                        // 16-bit: de-interleave, check, interleave back.
                        kDe16[b](i16.data(), ch.data(), c, n);
                        for (int64_t k = 0; k < c; ++k) {
                            ASSERT_TRUE(planes[k].intact());
                            for (int64_t i = 0; i < n; ++i) {
                                float one;
                                float* och[1] = {&one};
                                // Channel k of frame i sits at i * c + k: with c = 5, frame 2 of
                                // channel 3 is sample 13. The single call runs under the same mode
                                // as the block call, so the two can be compared bit for bit.
                                kDe16[b](&i16[i * c + k], och, 1, 1);
                                ASSERT_EQ(float_to_bits(load_float(ch[k] + i)), float_to_bits(one));
                            }
                        }
                        kIn16[b](reinterpret_cast<const float* const*>(ch.data()), c, n, out16.as<int16_t>());
                        ASSERT_TRUE(out16.intact());
                        // Exact return is asked for only when the floats were made at
                        // round-to-nearest.
                        if (mode == kNearest) { ASSERT_EQ(0, std::memcmp(out16.data(), i16.data(), 2 * c * n)); }
                        // 24-bit, then random floats through both interleavers.
                        kDe24[b](i24.data(), ch.data(), c, n);
                        for (int64_t k = 0; k < c; ++k)
                            for (int64_t i = 0; i < n; ++i) {
                                uint8_t s[3];
                                std::memcpy(s, &i24[3 * (i * c + k)], 3);
                                float one;
                                float* och[1] = {&one};
                                kDe24[b](s, och, 1, 1);
                                ASSERT_EQ(float_to_bits(load_float(ch[k] + i)), float_to_bits(one));
                            }
                        kIn24[b](reinterpret_cast<const float* const*>(ch.data()), c, n, out24.data());
                        ASSERT_TRUE(out24.intact());
                        if (mode == kNearest) { ASSERT_EQ(0, std::memcmp(out24.data(), i24.data(), 3 * c * n)); }
                        for (int64_t k = 0; k < c; ++k)
                            for (int64_t i = 0; i < n; ++i) store_float(ch[k] + i, sample_value(rng, 1.2f));
                        before = _mm_getcsr();  // the de-interleavers may have raised flags
                        kIn16[b](reinterpret_cast<const float* const*>(ch.data()), c, n, out16.as<int16_t>());
                        kIn24[b](reinterpret_cast<const float* const*>(ch.data()), c, n, out24.data());
                        after = _mm_getcsr();
                        }
                        // 0x6000 selects the two rounding-control bits of MXCSR, and the mode
                        // constants are already in that position. Outside kNearest the whole
                        // register must match, so the interleavers may not leave new exception
                        // flags behind either.
                        EXPECT_EQ(after & 0x6000, mode);
                        if (mode != kNearest) { EXPECT_EQ(after, before); }
                        for (int64_t k = 0; k < c; ++k)
                            for (int64_t i = 0; i < n; ++i) {
                                const float x = load_float(ch[k] + i);
                                // The reference: clamp, scale and offset exactly, round half to even.
                                const double y = std::isnan(x) ? 1.0 : x > 1.0f ? 1.0 : x < -1.0f ? -1.0 : double(x);
                                // Worked values: y = 1 gives 8388607, y = -1 gives -8388608, and y
                                // = 0.5 gives 4194303.75 - 0.5 = 4194303.25, so 4194303.
                                const int32_t want24 = int32_t(round_half_even(y * 8388607.5 - 0.5));
                                ASSERT_EQ(read24(out24.data() + 3 * (i * c + k)), want24) << x;
                                int16_t got16;
                                // Copied out bytewise because out16 may start at an odd address.
                                std::memcpy(&got16, out16.data() + 2 * (i * c + k), 2);
                                // The 16-bit result depends on these intermediate roundings, so a
                                // kernel using a fused multiply-subtract or double precision could
                                // differ near ties. For y = 0.25 the product is 8191.875, the
                                // difference 8191.375 and the sample 8191.
                                const float p = float(y * 32767.5);  // single-precision product, then sum
                                const float q = float(double(p) - 0.5);
                                ASSERT_EQ(got16, int16_t(round_half_even(q))) << x;
                            }
                    }
    }
}

TEST(NormInterleave, BuildsAgreeWithBuildA) {
    std::mt19937 rng(6);
    const int64_t c = 3, n = 1000;
    std::vector<int16_t> i16(c * n);
    std::vector<uint8_t> i24(3 * c * n);
    for (auto& v : i16) v = int16_t(rng());
    for (auto& v : i24) v = uint8_t(rng());
    // Three spare floats leave room for the largest start offset, 2.
    std::vector<float> ref(c * n + 3), got(c * n + 3), fl(c * n + 3);
    for (auto& v : fl) v = sample_value(rng, 1.1f);
    // Lays three planes back to back, starting off floats in. A plane is 4000 bytes, a multiple of
    // 16, so all three share one alignment modulo 16. The vector returned is a temporary in the
    // calls below and lives until the call it is passed to has finished.
    auto planes = [&](std::vector<float>& v, int off) {
        return std::vector<float*>{v.data() + off, v.data() + off + n, v.data() + off + 2 * n};
    };
    for (int b = 1; b < 4; ++b) {
        if (!build_runs(b)) continue;
        SCOPED_TRACE(build_name(b));
        for (int off = 0; off < 3; ++off) {
            kDe16[0](i16.data(), planes(ref, off).data(), c, n);
            kDe16[b](i16.data(), planes(got, off).data(), c, n);
            // Both buffers start as zeros and get the same sequence of calls, so the spare floats
            // must match too. Comparing bytes also tells -0.0f from 0.0f.
            EXPECT_EQ(0, std::memcmp(ref.data(), got.data(), 4 * ref.size()));
            kDe24[0](i24.data(), planes(ref, off).data(), c, n);
            kDe24[b](i24.data(), planes(got, off).data(), c, n);
            EXPECT_EQ(0, std::memcmp(ref.data(), got.data(), 4 * ref.size()));
            auto p = planes(fl, off);
            std::vector<const float*> cp(p.begin(), p.end());
            std::vector<int16_t> r16(c * n), g16(c * n);
            kIn16[0](cp.data(), c, n, r16.data());
            kIn16[b](cp.data(), c, n, g16.data());
            EXPECT_EQ(r16, g16);
            std::vector<uint8_t> r24(3 * c * n), g24(3 * c * n);
            kIn24[0](cp.data(), c, n, r24.data());
            kIn24[b](cp.data(), c, n, g24.data());
            EXPECT_EQ(r24, g24);
        }
    }
}

}  // namespace
