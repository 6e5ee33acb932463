// 16-bit scaling with a scale factor: every case and build against exact integer rounding.
#include "vector_test.h"

namespace {

using vt::Buf;
using InplaceFn = dsp_status (*)(int16_t, int16_t*, int32_t, int32_t);
using TwoFn = dsp_status (*)(const int16_t*, int16_t, int16_t*, int32_t, int32_t);
const InplaceFn kInplace[5] = VT_BUILDS(dsp_scale_i16_inplace_sf);
// The argument order differs from the in-place form: source, constant, destination, count, scale
// factor. Both tables use the same index for the same build.
const TwoFn kTwo[5] = VT_BUILDS(dsp_scale_i16_sf);

// The exact product scaled by 2^-sf, rounded half to even and then saturated: 300 * 200 with sf =
// 0 is 60000 and gives 32767, while 3 * 1 with sf = 1 is 1.5 and gives 2.
int16_t ref(int16_t x, int16_t c, int32_t sf) { return vt::ref_scaled(int64_t(x) * c, sf); }

TEST(ScaleI16, RefusalsTouchNothing) {
    Buf<int16_t> x(8, 0), y(8, 0);
    for (size_t i = 0; i < 8; ++i) x.set(i, int16_t(100 * i + 1));
    const auto before = x.values(), ybefore = y.values();
    for (int i = 0; i < 5; ++i) {
        // Entry i of either table belongs to build i - 1; index 0, the entry point, is not
        // skipped.
        if (i > 0 && !vt::build_runs(i - 1)) continue;
        for (int32_t n : {-5, 0, 8}) {
            for (int32_t sf : {0, 40}) {
                // The constant 0 and the factor 40 would each make the result zero, yet the
                // pointer must still be checked first, also when the count is bad.
                EXPECT_EQ(kInplace[i](0, nullptr, n, sf), dsp_err_null_ptr);
                EXPECT_EQ(kTwo[i](nullptr, 3, y.data(), n, sf), dsp_err_null_ptr);
                EXPECT_EQ(kTwo[i](x.data(), 0, nullptr, n, sf), dsp_err_null_ptr);
                // With n = 8 and valid pointers the calls would succeed and write, so only the bad
                // counts are tried here.
                if (n < 1) {
                    EXPECT_EQ(kInplace[i](0, x.data(), n, sf), dsp_err_size);
                    EXPECT_EQ(kTwo[i](x.data(), 1, y.data(), n, sf), dsp_err_size);
                }
            }
        }
    }
    EXPECT_EQ(x.values(), before);
    EXPECT_EQ(y.values(), ybefore);
}

struct Case {
    int16_t x, c;
    int32_t sf;
    // The stated result, rounded half to even: 3 with sf = 1 is 1.5 and gives 2, but 1 with sf = 1
    // is 0.5 and gives 0. Likewise -16384 * -32768 is 2^29, which at sf = 30 is one half and gives
    // 0.
    int16_t want;
};
// The edges the rule is easiest to get wrong at.
const Case kCases[] = {
    {-32768, -1, 0, 32767}, {-32768, -32768, 0, 32767}, {300, 200, 0, 32767},
    {3, 1, 1, 2}, {5, 1, 1, 2}, {-1, 1, 1, 0}, {-3, 1, 1, -2}, {32767, 1, 1, 16384}, {1, 1, 1, 0},
    {1, 1, 16, 0}, {-32768, -32768, 16, 16384},
    {-32768, -32768, 30, 1}, {-16384, -32768, 30, 0}, {32767, -32768, 30, -1}, {-32768, -32768, 31, 0},
    {16384, 1, -1, 32767}, {-16384, 1, -1, -32768}, {100, 1, -1, 200}, {1, 1, -15, 32767}, {-1, 1, -15, -32768},
    {0, 1, -16, 0}, {1, -1, -16, -32768}, {-1, -1, -16, 32767}, {5, 3, -16, 32767}, {5, 3, INT32_MIN, 32767},
    {7, 0, -20, 0}, {7, 0, 40, 0}, {-32768, -32768, INT32_MAX, 0},
};

TEST(ScaleI16, EdgeCasesOfTheRule) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::to_string(k.x) + " * " + std::to_string(k.c) + " sf " + std::to_string(k.sf));
        ASSERT_EQ(ref(k.x, k.c, k.sf), k.want);  // the oracle agrees with the stated values
        // In a vector long enough for the block path, at the block's first and last index.
        for (int32_t n : {1, 15, 23, 40}) {
            for (int i = 0; i < 5; ++i) {
                if (i > 0 && !vt::build_runs(i - 1)) continue;
                Buf<int16_t> p(n, 2), d(n, 6);
                for (int32_t j = 0; j < n; ++j) p.set(j, k.x);
                // The two-buffer call comes first because the in-place call after it overwrites p,
                // its source.
                ASSERT_EQ(kTwo[i](p.data(), k.c, d.data(), n, k.sf), dsp_ok);
                ASSERT_EQ(kInplace[i](k.c, p.data(), n, k.sf), dsp_ok);
                // The input repeats one value, so the first and last elements must agree whichever
                // path handled them.
                EXPECT_EQ(p.get(0), k.want);
                EXPECT_EQ(p.get(n - 1), k.want);
                EXPECT_EQ(d.get(n - 1), k.want);
            }
        }
    }
}

// Every scale factor, several constants, lengths around 4, 8, 15 and 23 and odd and even addresses.
TEST(ScaleI16, EveryPathMatchesExactRounding) {
    std::mt19937 rng(21);
    // 1 and -1 keep the magnitude, and -32768 squared gives the largest product, 2^30.
    const int16_t constants[] = {1, -1, 2, 3, -7, 200, 12345, -32768, 32767};
    const size_t ns[] = {1, 3, 4, 5, 7, 8, 9, 14, 15, 16, 22, 23, 24, 31, 39, 40, 47, 64, 101};
    // Byte offsets. From 2, 6, 10 and 14 it takes 7, 5, 3 and 1 elements to reach a 16-byte
    // boundary; from the odd ones whole elements never reach it.
    const size_t offsets[] = {0, 1, 2, 3, 6, 10, 14, 15};
    for (int32_t sf : vt::scale_factors()) {
        for (int16_t c : constants) {
            SCOPED_TRACE("sf " + std::to_string(sf) + " c " + std::to_string(c));
            for (size_t n : ns) {
                // Drawn once per factor, constant and length, so all offsets and builds are held
                // to the same expected vector.
                const auto x = vt::random_i16(rng, n);
                std::vector<int16_t> want(n);
                for (size_t j = 0; j < n; ++j) want[j] = ref(x[j], c, sf);
                for (size_t off : offsets) {
                    for (int i = 0; i < 5; ++i) {
                        if (i > 0 && !vt::build_runs(i - 1)) continue;
                        // The source offset differs from the destination's except at 0: off = 1
                        // gives 5, off = 6 gives 14 and off = 15 gives 11. The buffers are new in
                        // each pass, so d holds guard bytes, not an earlier result, before the
                        // call.
                        Buf<int16_t> p(n, off), s(n, (off * 5) % 16), d(n, off);
                        p.load(x);
                        s.load(x);
                        ASSERT_EQ(kInplace[i](c, p.data(), int32_t(n), sf), dsp_ok);
                        ASSERT_EQ(p.values(), want) << "in place, n=" << n << " offset " << off << " call " << i;
                        ASSERT_EQ(kTwo[i](s.data(), c, d.data(), int32_t(n), sf), dsp_ok);
                        ASSERT_EQ(d.values(), want) << "two buffers, n=" << n << " offset " << off << " call " << i;
                        ASSERT_EQ(s.values(), x);
                        ASSERT_TRUE(p.guards_intact() && d.guards_intact() && s.guards_intact());
                    }
                }
            }
        }
    }
}

// A zero constant (or a scale factor above 30) zero-fills without reading the source; c = 1 with
// sf = 0 leaves the buffer alone or copies it.
TEST(ScaleI16, ZeroAndCopyPaths) {
    std::mt19937 rng(4);
    const auto x = vt::random_i16(rng, 40);
    vt::for_each_build(kTwo, [&](TwoFn f, int b) {
        // In an address sanitizer build Buf adds no bytes after the data, so reading past tiny's
        // single value leaves the allocation and is reported.
        Buf<int16_t> tiny(1, 0), d(40, 1), s(40, 3);
        tiny.set(0, 9);
        // The factors up to 30 are paired with constant 0, those above with constant 5. Above 30
        // the result is zero for any input: the largest product is 2^30, which at sf = 31 is
        // exactly one half and rounds to the even 0.
        for (int32_t sf : {-20, 0, 31, 40}) {
            // Refilled in each pass so that the zeros must come from this call and not from the
            // one before.
            d.load(x);
            // The source holds one value; reading 40 of them would be caught.
            ASSERT_EQ(f(sf > 30 ? s.data() : tiny.data(), sf > 30 ? int16_t(5) : int16_t(0), d.data(), 40, sf), dsp_ok);
            EXPECT_EQ(d.values(), std::vector<int16_t>(40, 0));
        }
        s.load(x);
        // d is all zeros after the loop, so matching x requires a real copy.
        ASSERT_EQ(f(s.data(), 1, d.data(), 40, 0), dsp_ok);
        EXPECT_EQ(d.values(), x);
        // b is -1 for the entry point, so adding one gives the index of the same build in
        // kInplace.
        const int i = b + 1;
        Buf<int16_t> p(40, 5);
        p.load(x);
        ASSERT_EQ(kInplace[i](1, p.data(), 40, 0), dsp_ok);
        EXPECT_EQ(p.values(), x);
        // Zero stays zero when the negative factor scales it up; p still holds x here, so the fill
        // has to write.
        ASSERT_EQ(kInplace[i](0, p.data(), 40, -3), dsp_ok);
        EXPECT_EQ(p.values(), std::vector<int16_t>(40, 0));
    });
}

}  // namespace
