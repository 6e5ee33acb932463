// The forward transform of every build and order against reference DFTs, and its entry contract.
#include "fft_test_support.h"

namespace {

using namespace fft_test;

// Each TEST_P on this fixture runs once per Build. The fixture holds no state, so every test makes
// its own Record and buffers.
class FftForward : public testing::TestWithParam<Build> {
protected:
    // A skip raised here keeps the test body from running, so the bodies call b.forward without
    // asking runs() themselves. Plain TESTs that loop over builds() get no such guard and must
    // check it.
    void SetUp() override {
        if (!GetParam().runs()) GTEST_SKIP() << "this processor cannot run build " << GetParam().name;
    }
};

TEST_P(FftForward, EveryOrderAgreesWithTheReference) {
    const Build& b = GetParam();
    int top = b.name == 'A' ? b.large_from + 1 : b.large_from;  // into the large orders
    for (int order = 0; order <= top; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        size_t n = size_t(1) << order;
        // Flag 8 scales neither direction, so the output is compared with the plain, unnormalised
        // sum.
        Record rec(b, order, 8);
        ASSERT_EQ(rec.status, dsp_ok);
        std::vector<float> x = random_signal(n, 100 + order), y(2 * n);
        ASSERT_EQ(b.forward(x.data(), y.data(), rec.spec, rec.work()), dsp_ok);
        // The reference is taken from x after the transform, which relies on an out-of-place call
        // leaving its source intact.
        double tol = tolerance(order), worst = deviation(x, y.data());
        EXPECT_LE(worst, tol);
    }
}

TEST_P(FftForward, ImpulsesGiveExactSpectra) {
    const Build& b = GetParam();
    for (int order = 0; order <= 12; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        size_t n = size_t(1) << order;
        Record rec(b, order, 8);
        std::vector<float> x(2 * n, 0.0f), y(2 * n);
        x[0] = 1.0f;
        ASSERT_EQ(b.forward(x.data(), y.data(), rec.spec, rec.work()), dsp_ok);
        // Only sample 0 is non-zero, so each bin is 1 times W^0, which is exactly (1, 0). Float
        // equality accepts -0.0 for the imaginary part.
        for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(y[2 * k], 1.0f);
            ASSERT_EQ(y[2 * k + 1], 0.0f);
        }
        // A constant (1, 0) input: N in bin 0 and zeros elsewhere.
        for (size_t m = 0; m < n; ++m) x[2 * m] = 1.0f, x[2 * m + 1] = 0.0f;
        ASSERT_EQ(b.forward(x.data(), y.data(), rec.spec, rec.work()), dsp_ok);
        // N is at most 4096 here, so the sum of N ones is exact in a float and needs no tolerance.
        EXPECT_EQ(y[0], float(n));
        for (size_t i = 1; i < 2 * n; ++i) ASSERT_EQ(std::fabs(y[i]), 0.0f) << i;
        // x[1] = 1: the forward sign, X[k] = cos - i sin, within rounding of the twiddles.
        if (n >= 2) {
            // The guard on n matters because x holds only two floats at order 0, and x[2] is the
            // real part of sample 1. For n = 4 and k = 1 the expected bin is (cos 90°, -sin 90°) =
            // (0, -1).
            std::fill(x.begin(), x.end(), 0.0f);
            x[2] = 1.0f;
            ASSERT_EQ(b.forward(x.data(), y.data(), rec.spec, rec.work()), dsp_ok);
            for (size_t k = 0; k < n; ++k) {
                EXPECT_NEAR(y[2 * k], std::cos(2 * kPi * k / n), 4e-7);
                EXPECT_NEAR(y[2 * k + 1], -std::sin(2 * kPi * k / n), 4e-7);
            }
        }
    }
}

// In place, distinct buffers, unaligned buffers and a null work argument give the same bits.
TEST_P(FftForward, BufferPlacementDoesNotChangeTheBits) {
    const Build& b = GetParam();
    for (int order : {0, 3, 4, 5, 6, 7, 9, 10, 11, 13, 15, 16, 17}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        size_t n = size_t(1) << order;
        Record rec(b, order, 8);
        std::vector<float> x = random_signal(n, order), ref(2 * n);
        ASSERT_EQ(b.forward(x.data(), ref.data(), rec.spec, rec.work()), dsp_ok);
        // The eight spare floats leave room for the largest offset, 3, on either buffer.
        std::vector<float> in(2 * n + 8), out(2 * n + 8);
        for (int skew : {0, 1, 2, 3}) {  // in floats: 4-byte steps off the vector's alignment
            // The samples are copied afresh for each skew because the in-place call at the end of
            // the previous pass overwrote them.
            std::copy(x.begin(), x.end(), in.begin() + skew);
            // Source and destination offsets are skew and 3 - skew, giving the pairs 0/3, 1/2, 2/1
            // and 3/0, so the two never share an offset.
            ASSERT_EQ(b.forward(in.data() + skew, out.data() + (3 - skew), rec.spec, nullptr), dsp_ok);
            EXPECT_TRUE(same_bits(out.data() + (3 - skew), ref.data(), 2 * n)) << "skew " << skew;
            // This has to come before the in-place call, which replaces the source with the
            // spectrum.
            EXPECT_TRUE(same_bits(in.data() + skew, x.data(), 2 * n)) << "source changed";
            ASSERT_EQ(b.forward(in.data() + skew, in.data() + skew, rec.spec, rec.work(skew)), dsp_ok);
            EXPECT_TRUE(same_bits(in.data() + skew, ref.data(), 2 * n)) << "in place, skew " << skew;
        }
    }
}

TEST_P(FftForward, ScalingFlags) {
    const Build& b = GetParam();
    for (int order : {0, 2, 4, 5, 6, 8, 12, 16}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        size_t n = size_t(1) << order;
        std::vector<float> x = random_signal(n, 7 + order), plain(2 * n), y(2 * n);
        Record unscaled(b, order, 8);
        ASSERT_EQ(b.forward(x.data(), plain.data(), unscaled.spec, unscaled.work()), dsp_ok);
        // Flag 1: a power of two, so every path gives exactly the unscaled output times 2^-order.
        Record by_n(b, order, 1);
        ASSERT_EQ(b.forward(x.data(), y.data(), by_n.spec, by_n.work()), dsp_ok);
        // Multiplying by a power of two changes only the exponent, so the result is the same
        // wherever a kernel applies the scale. At order 4 the factor is 1/16.
        for (size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(y[i], std::ldexp(plain[i], -order)) << i;
        // Flag 2 scales only the inverse direction.
        Record inverse_only(b, order, 2);
        ASSERT_EQ(b.forward(x.data(), y.data(), inverse_only.spec, inverse_only.work()), dsp_ok);
        EXPECT_TRUE(same_bits(y.data(), plain.data(), 2 * n));
        // Flag 4: 1/sqrt(N); one rounded product after the radix paths.
        Record by_root(b, order, 4);
        ASSERT_EQ(b.forward(x.data(), y.data(), by_root.spec, by_root.work()), dsp_ok);
        // The scale is read back from byte offset 16 of the record because the exact comparison
        // below needs the very float the transform multiplies by, not a root computed anew. The
        // next check holds it to a relative error of 2^-20 of 1/sqrt(N).
        float s = reinterpret_cast<const float*>(by_root.spec)[4];
        EXPECT_NEAR(s, 1.0 / std::sqrt(double(n)), std::ldexp(1.0 / std::sqrt(double(n)), -20));
        for (size_t i = 0; i < 2 * n; ++i) {
            // Up to small_max a kernel may scale its inputs or intermediate sums, which rounds
            // differently from scaling the finished output. Those orders therefore get a tolerance
            // that grows with sqrt(N).
            if (order > b.small_max)
                ASSERT_EQ(y[i], plain[i] * s) << i;
            else
                ASSERT_NEAR(y[i], plain[i] * s, 1e-6 * std::sqrt(double(n))) << i;
        }
    }
}

TEST_P(FftForward, RefusalsLeaveTheDestinationAlone) {
    const Build& b = GetParam();
    Record rec(b, 6, 8);
    // The 7.0f fill is a marker: one check at the end shows that none of the refused calls wrote
    // to y.
    std::vector<float> x(128, 1.0f), y(128, 7.0f);
    EXPECT_EQ(b.forward(x.data(), y.data(), nullptr, nullptr), dsp_err_null_ptr);
    EXPECT_EQ(b.forward(nullptr, y.data(), rec.spec, nullptr), dsp_err_null_ptr);
    EXPECT_EQ(b.forward(x.data(), nullptr, rec.spec, nullptr), dsp_err_null_ptr);
    // Releasing the record clears its tag but leaves its memory readable, so the same pointer can
    // serve to test the context error.
    ASSERT_EQ(b.free(rec.spec), dsp_ok);
    EXPECT_EQ(b.forward(nullptr, y.data(), rec.spec, nullptr), dsp_err_context);  // the tag before the source
    EXPECT_EQ(b.forward(x.data(), y.data(), rec.spec, nullptr), dsp_err_context);
    for (float v : y) ASSERT_EQ(v, 7.0f);
}

// Registers the TEST_P bodies above for every entry of builds(), with build_name supplying the
// test name suffix.
INSTANTIATE_TEST_SUITE_P(Builds, FftForward, testing::ValuesIn(builds()), build_name);

// Small kernels of builds A, B and C give the same bits; build D's plain kernels the same values.
TEST(FftSmallKernels, BuildsAgree) {
    // Order 5 is the last one for which all four builds have a small kernel; build D's go on to 6.
    for (int order = 0; order <= 5; ++order) {
        size_t n = size_t(1) << order;
        std::vector<float> x = random_signal(n, 55 + order), ref(2 * n), y(2 * n);
        Record a(builds()[0], order, 8);
        ASSERT_EQ(builds()[0].forward(x.data(), ref.data(), a.spec, nullptr), dsp_ok);
        for (size_t i = 1; i < builds().size(); ++i) {
            const Build& b = builds()[i];
            if (!b.runs()) continue;
            Record r(b, order, 8);
            ASSERT_EQ(b.forward(x.data(), y.data(), r.spec, nullptr), dsp_ok);
            // Float equality treats -0.0 and +0.0 as equal, which build D needs: it applies full
            // (1, 0) rotations at other places, and adding a +0 product turns -0.0 into +0.0.
            for (size_t j = 0; j < 2 * n; ++j) ASSERT_EQ(y[j], ref[j]) << b.name << " order " << order << " at " << j;
            if (b.name != 'D') EXPECT_TRUE(same_bits(y.data(), ref.data(), 2 * n)) << b.name << " order " << order;
        }
    }
}

TEST(FftSmallKernels, OrderZeroAndOne) {
    const Build& a = builds()[0];
    Record r0(a, 0, 8), s0(a, 0, 1), r1(a, 1, 8);
    uint32_t nan_bits = 0x7FC01234;
    float x[4], y[4];
    std::memcpy(&x[0], &nan_bits, 4);
    x[1] = -0.0f;
    ASSERT_EQ(a.forward(x, y, r0.spec, nullptr), dsp_ok);
    // A NaN never equals itself and -0.0 equals 0.0, so only a byte comparison shows that order 0
    // passes the sample through unchanged.
    EXPECT_EQ(std::memcmp(x, y, 8), 0);
    x[0] = 3.0f, x[1] = -5.0f, x[2] = 0.25f, x[3] = 8.0f;
    ASSERT_EQ(a.forward(x, y, s0.spec, nullptr), dsp_ok);  // scale 1/1
    EXPECT_EQ(y[0], 3.0f);
    EXPECT_EQ(y[1], -5.0f);
    ASSERT_EQ(a.forward(x, y, r1.spec, nullptr), dsp_ok);
    // Order 1 gives the sum and the difference of (3, -5) and (0.25, 8): (3.25, 3) and (2.75,
    // -13), all exact in floats.
    EXPECT_EQ(y[0], 3.25f);
    EXPECT_EQ(y[1], 3.0f);
    EXPECT_EQ(y[2], 2.75f);
    EXPECT_EQ(y[3], -13.0f);
}

// A record of an order that takes the permutation path, in and out of place.
TEST(FftForwardA, PermutationPathKeepsTheSource) {
    const Build& a = builds()[0];
    size_t n = size_t(1) << 16;
    Record rec(a, 16, 8);
    std::vector<float> x = random_signal(n, 16), keep = x, y(2 * n);
    ASSERT_EQ(a.forward(x.data(), y.data(), rec.spec, rec.work()), dsp_ok);
    // The source is compared with its copy before the next call transforms x in place; y then
    // serves as the reference for that result.
    EXPECT_TRUE(same_bits(x.data(), keep.data(), 2 * n));
    ASSERT_EQ(a.forward(x.data(), x.data(), rec.spec, rec.work()), dsp_ok);
    EXPECT_TRUE(same_bits(x.data(), y.data(), 2 * n));
}

// Through the dispatch entry: the class is 0, so build A runs.
TEST(FftEntry, DispatchRunsBuildA) {
    uint32_t s, i, w;
    ASSERT_EQ(dsp_fft_get_size(10, 8, 0, &s, &i, &w), dsp_ok);
    std::vector<uint8_t> buf(s), work(w);
    dsp_fft_spec* spec = nullptr;
    // The init buffer may be null because orders up to 10 need none. The record lies inside buf,
    // so buf must outlive every use of spec.
    ASSERT_EQ(dsp_fft_init(&spec, 10, 8, 0, buf.data(), nullptr), dsp_ok);
    uint32_t ws = 0;
    ASSERT_EQ(dsp_fft_get_work_size(spec, &ws), dsp_ok);
    EXPECT_EQ(ws, w);
    std::vector<float> x = random_signal(1024, 9), y(2048), z(2048);
    ASSERT_EQ(dsp_fft_forward(x.data(), y.data(), spec, work.data()), dsp_ok);
    // A second record, set up directly through build A, gives the bits that the dispatched call
    // has to reproduce.
    Record rec(builds()[0], 10, 8);
    ASSERT_EQ(dsp_vA::dsp_fft_forward(x.data(), z.data(), rec.spec, rec.work()), dsp_ok);
    EXPECT_TRUE(same_bits(y.data(), z.data(), 2048));
    EXPECT_EQ(dsp_fft_free(spec), dsp_ok);
}

}  // namespace
