// Builds B and C: two decim8 calls and one combine8 call make the 8m-point transform.
#include "fft_build_kernels.h"

namespace {

using namespace fft_test;

// Checks that a transform of 8m values can be made from two half-input calls and one combining
// pass, with the same bits as the radix kernel gives. The first decim call takes values 0 to 3 of
// every eight and the second takes 4 to 7, and each fills half of a shared intermediate buffer.
// The combine call then merges the eighths of that buffer using the tail of the larger order's
// twiddle table. Both decim calls must therefore finish before the combine. The tests run this
// chain whole and also take its two stages apart.
struct Decim {
    char name;
    bool (*runs)();
    const Kernels* kernels;
    // The count argument is m, the length of one sub-sequence: the source spans 8m complex values
    // and the output takes 4m.
    void (*fwd)(const float*, float*, uint64_t, const float*, const uint32_t*, uint8_t*);
    void (*inv)(const float*, float*, uint64_t, const float*, const uint32_t*, uint8_t*);
    void (*split_fwd)(const float*, const float*, float*, uint64_t, const float*, const uint32_t*);
    void (*split_inv)(const float*, const float*, float*, uint64_t, const float*, const uint32_t*);
    // The third argument is the distance m between eighths and the fourth is how many lanes to
    // process, so a caller can do part of a pass while the distance stays m.
    void (*combine_fwd)(const float*, float*, uint64_t, int64_t, const float*);
    void (*combine_inv)(const float*, float*, uint64_t, int64_t, const float*);
    void (*split_combine_fwd)(const float*, float*, float*, uint64_t, int32_t, const float*);
    void (*split_combine_inv)(const float*, float*, float*, uint64_t, int32_t, const float*);
};

// The initialiser is positional, so its order must follow the fields of Decim. The index k must
// pick the kernel_builds() entry of the same build as ns, or the bit comparisons would set two
// different builds against each other.
#define DECIM(L, ns, runs, k)                                                                                   \
    Decim {                                                                                                     \
        L, runs, &kernel_builds()[k], ns::dsp_fft_decim8_fwd, ns::dsp_fft_decim8_inv, ns::dsp_fft_split_decim8_fwd, \
            ns::dsp_fft_split_decim8_inv, ns::dsp_fft_combine8_fwd, ns::dsp_fft_combine8_inv,                  \
            ns::dsp_fft_split_combine8_fwd, ns::dsp_fft_split_combine8_inv                                      \
    }
const std::vector<Decim>& decims() {
    static const std::vector<Decim> all = {DECIM('B', dsp_vB, has_ssse3, 1), DECIM('C', dsp_vC, has_sse41, 2)};
    return all;
}
#undef DECIM

class FftDecim8 : public testing::TestWithParam<Decim> {
protected:
    // Skipping here keeps the test body from running, so no instruction the processor lacks is
    // reached.
    void SetUp() override {
        if (!GetParam().runs()) GTEST_SKIP() << "this processor cannot run build " << GetParam().name;
    }
};

// 16-byte-aligned float storage with room for an offset.
struct Buf {
    std::vector<float> v;
    // The 16 spare floats (64 bytes) cover both the advance made by align32 and a small skew.
    explicit Buf(size_t floats) : v(floats + 16) {}
    // The skew counts floats and is added after alignment, so at(1) lies 4 bytes past an aligned
    // address.
    float* at(size_t skew = 0) {
        return reinterpret_cast<float*>(align32(reinterpret_cast<uint8_t*>(v.data()))) + skew;
    }
};

// The composed transform of x (8m values) through the interleaved or the split kernels.
std::vector<float> composed(const Decim& d, bool inv, bool split_form, const std::vector<float>& x, uint64_t m,
                            KernelTables& small, KernelTables& big, const float* decim_twiddles) {
    const uint64_t n = 8 * m;
    Buf b(2 * n), work(8 * m);  // 32m bytes of work
    std::vector<float> out(2 * n);
    // Skips the part of the table that precedes the combining twiddles. The offset is in floats: m
    // = 64 gives (512 - 32) / 4 = 120.
    const float* sub = big.twiddles + (8 * m - 32) / 4;
    if (!split_form) {
        auto decim = inv ? d.inv : d.fwd;
        decim(x.data(), b.at(), m, decim_twiddles, small.bitrev, reinterpret_cast<uint8_t*>(work.at()));
        // Eight floats are four complex values, so this call sees values 4 to 7 of each eight as
        // its first four. The positions it skips run up to index 8m + 3, past the end of x, so
        // this relies on decim8 never reading them. Its output starts 8m floats in, right after
        // the 4m complex values of the first call.
        decim(x.data() + 8, b.at() + 8 * m, m, decim_twiddles, small.bitrev, reinterpret_cast<uint8_t*>(work.at()));
        (inv ? d.combine_inv : d.combine_fwd)(b.at(), out.data(), m, int64_t(m), sub);
        return out;
    }
    Split s = split(x), o{std::vector<float>(n), std::vector<float>(n)};
    auto decim = inv ? d.split_inv : d.split_fwd;
    decim(s.re.data(), s.im.data(), b.at(), m, decim_twiddles, small.bitrev);
    // The real and imaginary arrays each advance by 4 floats here, the same four-value shift as in
    // the interleaved form. The split calls take no work buffer.
    decim(s.re.data() + 4, s.im.data() + 4, b.at() + 8 * m, m, decim_twiddles, small.bitrev);
    (inv ? d.split_combine_inv : d.split_combine_fwd)(b.at(), o.re.data(), o.im.data(), m, int32_t(m), sub);
    // Joining gives interleaved pairs, so callers can compare both forms with one reference.
    return join(o);
}

// Bit for bit the radix kernel of order n + 3, in both directions and both formats, with either
// twiddle table in the decim8 calls.
TEST_P(FftDecim8, ComposedTransformIsTheRadixKernel) {
    const Decim& d = GetParam();
    for (int order = 6; order <= 14; ++order)
        for (bool inv : {false, true}) {
            SCOPED_TRACE(testing::Message() << "m = 2^" << order << (inv ? " inverse" : " forward"));
            const uint64_t m = uint64_t(1) << order, n = 8 * m;
            // The small tables serve the m-point sub-transforms; the big ones serve the reference
            // kernel and also supply the combining twiddles.
            KernelTables small(*d.kernels, order), big(*d.kernels, order + 3);
            std::vector<float> x = random_signal(n, 60 + order), ref(2 * n);
            (inv ? d.kernels->inv : d.kernels->fwd)(x.data(), ref.data(), n, big.twiddles, big.bitrev, big.work());
            ASSERT_TRUE(same_bits(composed(d, inv, false, x, m, small, big, small.twiddles).data(), ref.data(), 2 * n));
            ASSERT_TRUE(same_bits(composed(d, inv, true, x, m, small, big, small.twiddles).data(), ref.data(), 2 * n));
            if (order <= 7)  // the twiddle table of order n + 3 begins with that of order n
                ASSERT_TRUE(same_bits(composed(d, inv, false, x, m, small, big, big.twiddles).data(), ref.data(), 2 * n));
        }
}

// One decim8 call: an impulse at q < 4 makes quarter q all (1, 0); the values x[8j + 4 .. 8j + 7]
// are never read; in place and unaligned buffers give the same bits; the split form as well.
TEST_P(FftDecim8, QuartersOfOneCall) {
    const Decim& d = GetParam();
    const int order = 7;
    const uint64_t m = uint64_t(1) << order;
    KernelTables t(*d.kernels, order);
    Buf work_buf(8 * m);  // 32m bytes
    uint8_t* work = reinterpret_cast<uint8_t*>(work_buf.at());
    for (int q = 0; q < 4; ++q) {
        std::vector<float> x(16 * m, 0.0f);
        // The impulse is the first value of sub-sequence q, so its m-point transform is 1 in every
        // bin while the other three quarters stay zero.
        x[2 * q] = 1.0f;
        Buf b(8 * m);
        d.fwd(x.data(), b.at(), m, t.twiddles, t.bitrev, t.work());
        std::vector<float> y = std::vector<float>(b.at(), b.at() + 8 * m);
        for (uint64_t v = 0; v < 4 * m; ++v) {
            // The output holds four real parts, then their four imaginary parts. Value v = 5 is in
            // block 1, lane 1: real part at float 9, imaginary part at float 13.
            const float* blk = y.data() + 8 * (v / 4) + v % 4;
            ASSERT_EQ(blk[0], v / m == uint64_t(q) ? 1.0f : 0.0f) << q << " " << v;
            ASSERT_EQ(blk[4], 0.0f) << q << " " << v;
        }
    }
    std::vector<float> x = random_signal(8 * m, 12), noisy = x;
    // The values to be skipped become huge, so a single read that entered the arithmetic would
    // change the output bits.
    for (uint64_t j = 0; j < m; ++j)
        for (int q = 4; q < 8; ++q) noisy[2 * (8 * j + q)] = 1e30f, noisy[2 * (8 * j + q) + 1] = -7.0f;
    Buf ref(8 * m), other(8 * m);
    d.fwd(x.data(), ref.at(), m, t.twiddles, t.bitrev, work);
    const std::vector<float> want(ref.at(), ref.at() + 8 * m);
    d.fwd(noisy.data(), other.at(), m, t.twiddles, t.bitrev, work);
    EXPECT_TRUE(same_bits(other.at(), want.data(), 8 * m)) << "read the odd half";
    d.fwd(x.data(), other.at(1), m, t.twiddles, t.bitrev, work);
    EXPECT_TRUE(same_bits(other.at(1), want.data(), 8 * m)) << "unaligned destination";
    std::vector<float> shifted(16 * m + 1);
    std::copy(x.begin(), x.end(), shifted.begin() + 1);
    d.fwd(shifted.data() + 1, other.at(), m, t.twiddles, t.bitrev, work);
    EXPECT_TRUE(same_bits(other.at(), want.data(), 8 * m)) << "unaligned source";
    // The array holds 16m floats but the output covers just the first 8m, so only those are
    // compared.
    std::vector<float> inplace = x;
    d.fwd(inplace.data(), inplace.data(), m, t.twiddles, t.bitrev, work);
    EXPECT_TRUE(same_bits(inplace.data(), want.data(), 8 * m)) << "in place";
    Split s = split(x);
    d.split_fwd(s.re.data(), s.im.data(), other.at(), m, t.twiddles, t.bitrev);
    EXPECT_TRUE(same_bits(other.at(), want.data(), 8 * m)) << "split";
}

// The combining pass: in pieces of 16 lanes, in place, and its lane count rounded up to 4.
TEST_P(FftDecim8, CombiningPieces) {
    const Decim& d = GetParam();
    const int order = 6;
    const uint64_t m = uint64_t(1) << order, n = 8 * m;
    KernelTables big(*d.kernels, order + 3);
    const float* sub = big.twiddles + (8 * m - 32) / 4;
    Buf src(2 * n);
    std::vector<float> s = random_signal(n, 8);
    std::copy(s.begin(), s.end(), src.at());
    std::vector<float> whole(2 * n), pieces(2 * n);
    d.combine_fwd(src.at(), whole.data(), m, int64_t(m), sub);
    // One lane uses seven complex twiddles, hence 14 floats of table per lane. A piece must start
    // on a multiple of 4 lanes, because the source keeps real and imaginary parts in groups of
    // four; k0 = 16 moves source and output by 32 floats and the table by 224.
    for (uint64_t k0 = 0; k0 < m; k0 += 16) d.combine_fwd(src.at() + 2 * k0, pieces.data() + 2 * k0, m, 16, sub + 14 * k0);
    EXPECT_TRUE(same_bits(pieces.data(), whole.data(), 2 * n));
    Split split_out{std::vector<float>(n), std::vector<float>(n)};
    for (uint64_t k0 = 0; k0 < m; k0 += 16)
        d.split_combine_fwd(src.at() + 2 * k0, split_out.re.data() + k0, split_out.im.data() + k0, m, 16, sub + 14 * k0);
    EXPECT_TRUE(same_bits(join(split_out).data(), whole.data(), 2 * n));
    // This overwrites the source, which is why the loop below refills it from s before each call.
    d.combine_fwd(src.at(), src.at(), m, int64_t(m), sub);
    EXPECT_TRUE(same_bits(src.at(), whole.data(), 2 * n)) << "in place";
    for (int count : {1, 5}) {
        std::vector<float> out(2 * n, 5.0f);
        std::copy(s.begin(), s.end(), src.at());
        d.combine_fwd(src.at(), out.data(), m, count, sub);
        // A count of 1 fills 4 lanes and a count of 5 fills 8, in each of the eight output blocks.
        const uint64_t lanes = count == 1 ? 4 : 8;
        for (uint64_t q = 0; q < 8; ++q)
            for (uint64_t k = 0; k < m; ++k) {
                bool written = k < lanes;
                // Equality must hold exactly for the written lanes. Elsewhere the filler 5 has to
                // differ from the full result, so the check depends on no real part of that result
                // being exactly 5.
                ASSERT_EQ(out[2 * (q * m + k)] == whole[2 * (q * m + k)], written) << count << " " << q << " " << k;
                if (!written) ASSERT_EQ(out[2 * (q * m + k)], 5.0f);
            }
    }
}

// Forward then inverse through the composed kernels returns 8m times the input.
TEST_P(FftDecim8, ForwardThenInverse) {
    const Decim& d = GetParam();
    const int order = 9;
    const uint64_t m = uint64_t(1) << order, n = 8 * m;
    KernelTables small(*d.kernels, order), big(*d.kernels, order + 3);
    std::vector<float> x = random_signal(n, 81);
    std::vector<float> y = composed(d, false, false, x, m, small, big, small.twiddles);
    std::vector<float> z = composed(d, true, false, y, m, small, big, small.twiddles);
    EXPECT_LE(deviation(x, y.data()), tolerance(order + 3));
    // Neither direction scales, so the round trip multiplies by n = 4096. The error bound grows
    // with sqrt(n), here 2 * 64 = 128 tolerances, since rounding errors from all n bins add up in
    // each output.
    for (size_t i = 0; i < 2 * n; ++i) ASSERT_NEAR(z[i], double(n) * x[i], 2 * tolerance(order + 3) * std::sqrt(double(n)));
}

// The build letter becomes the test name suffix, so it must be alphanumeric and unique within
// decims().
INSTANTIATE_TEST_SUITE_P(Builds, FftDecim8, testing::ValuesIn(decims()),
                         [](const testing::TestParamInfo<Decim>& i) { return std::string(1, i.param.name); });

}  // namespace
