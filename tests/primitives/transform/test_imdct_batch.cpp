// dsp_imdct_batch: many 12- or 36-point transforms in one call, four side by side. Every output
// must equal what dsp_imdct gives for the same input, bit for bit, in every build; the lanes
// past the count transform zeros; nothing is read past the inputs or written past the blocks.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "transform_test.h"

namespace {

using batch_fn = dsp_status (*)(const float*, float*, int32_t, const dsp_imdct_spec*);

struct Spec {
    std::vector<uint8_t> buf;
    dsp_imdct_spec* spec = nullptr;
    explicit Spec(int32_t n) {
        uint32_t size = 0, init = 0, work = 0;
        EXPECT_EQ(dsp_imdct_get_size(n, &size, &init, &work), dsp_ok);
        buf.assign(size, 0);
        EXPECT_EQ(dsp_imdct_init(&spec, n, buf.data(), nullptr), dsp_ok);
    }
};

// Inputs of every kind a spectrum holds: ordinary values, exact zeros of both signs, runs of
// zeros, tiny and huge magnitudes (sums that overflow included).
float random_line() {
    const uint32_t r = tt::rng()() % 16;
    if (r == 0) return 0.0f;
    if (r == 1) return -0.0f;
    if (r == 2) return tt::uniform(-1e-38f, 1e-38f);
    if (r == 3) return tt::uniform(-3e38f, 3e38f);
    return tt::uniform(-40000.0f, 40000.0f);
}

TEST(ImdctBatch, EqualsOneCallPerTransformInEveryBuild) {
    for (int32_t n : {36, 12}) {
        SCOPED_TRACE(n);
        Spec s(n);
        const int32_t half = n / 2;
        for (int32_t count : {1, 2, 3, 4, 5, 6, 7, 8, 13, 31, 32, 96}) {
            SCOPED_TRACE(count);
            // The inputs end the vector, so that a read past them is one past its end.
            std::vector<float> in(static_cast<size_t>(half * count));
            for (float& v : in) v = random_line();
            if (count > 2) std::fill(in.begin() + half, in.begin() + 2 * half, 0.0f);  // one silent transform
            const int32_t blocks = (count + 3) / 4;
            std::vector<float> ref(static_cast<size_t>(n) * 4 * blocks);
            const std::vector<float> zeros(static_cast<size_t>(half), 0.0f);
            for (int32_t k = 0; k < 4 * blocks; ++k) {
                float y[36];
                ASSERT_EQ(dsp_imdct(k < count ? in.data() + half * k : zeros.data(), y, s.spec, nullptr), dsp_ok);
                for (int32_t i = 0; i < n; ++i) ref[static_cast<size_t>(4 * n * (k / 4) + 4 * i + k % 4)] = y[i];
            }
            tt::for_each_build<batch_fn>(TT_BUILDS(dsp_imdct_batch), [&](batch_fn fn) {
                std::vector<float> out(ref.size() + 8, 777.0f);
                ASSERT_EQ(fn(in.data(), out.data(), count, s.spec), dsp_ok);
                ASSERT_EQ(std::memcmp(out.data(), ref.data(), ref.size() * sizeof(float)), 0);
                for (size_t i = ref.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 777.0f) << "written past the blocks";
            });
        }
    }
}

// The same input and the same spec: batching does not depend on where a transform sits in a block.
TEST(ImdctBatch, ATransformsOutputDoesNotDependOnItsLane) {
    Spec s(36);
    float one[18];
    for (float& v : one) v = tt::uniform(-1000.0f, 1000.0f);
    std::vector<float> in(18 * 4);
    for (int32_t k = 0; k < 4; ++k) std::memcpy(in.data() + 18 * k, one, sizeof one);
    std::vector<float> out(36 * 4);
    ASSERT_EQ(dsp_imdct_batch(in.data(), out.data(), 4, s.spec), dsp_ok);
    for (int32_t i = 0; i < 36; ++i)
        for (int32_t k = 1; k < 4; ++k) ASSERT_EQ(std::memcmp(&out[4 * i + k], &out[4 * i], 4), 0) << i;
}

TEST(ImdctBatch, Statuses) {
    Spec s36(36), s12(12);
    float in[18] = {}, out[4 * 36] = {};
    EXPECT_EQ(dsp_imdct_batch(in, out, 1, nullptr), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct_batch(nullptr, out, 1, s36.spec), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct_batch(in, nullptr, 1, s36.spec), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct_batch(in, out, -1, s36.spec), dsp_err_size);
    // Zero transforms: done, nothing written.
    float untouched[4] = {5.0f, 5.0f, 5.0f, 5.0f};
    EXPECT_EQ(dsp_imdct_batch(in, untouched, 0, s12.spec), dsp_ok);
    EXPECT_EQ(untouched[0], 5.0f);
    // Powers of two go through dsp_imdct only.
    uint32_t size = 0, init = 0, work = 0;
    ASSERT_EQ(dsp_imdct_get_size(32, &size, &init, &work), dsp_ok);
    std::vector<uint8_t> buf(size), init_buf(init + 1);
    dsp_imdct_spec* s32 = nullptr;
    ASSERT_EQ(dsp_imdct_init(&s32, 32, buf.data(), init_buf.data()), dsp_ok);
    EXPECT_EQ(dsp_imdct_batch(in, out, 1, s32), dsp_err_size);
    // The tag before the sample pointers.
    s36.spec->tag = 0;
    EXPECT_EQ(dsp_imdct_batch(nullptr, nullptr, 1, s36.spec), dsp_err_context);
}

}  // namespace
