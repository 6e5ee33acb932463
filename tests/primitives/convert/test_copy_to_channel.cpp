// One channel into an interleaved buffer: bit-exact values in their channel, +0.0 everywhere else
// in the n frames, nothing outside them.
#include "convert_test_util.h"

namespace {

using namespace convert_test;

using Entry = dsp_status (*)(const float*, int32_t, float*, int32_t*, int32_t, const int32_t*);
// Indexed by the number that build_name and build_runs take, 0 for A up to 3 for D. The loops ask
// build_runs(b) before they call an entry; BuildsAgreeWithBuildA alone calls entry 0 without
// asking.
const Entry kBuilds[4] = CONVERT_BUILDS(dsp_copy_to_channel_f32);

uint32_t random_bits(std::mt19937& rng) {
    switch (rng() % 6) {
    case 0: return 0x7FC12345u;  // a NaN with payload
    case 1: return 0x80000000u;  // -0.0
    case 2: return 0x00000001u;  // the smallest denormal
    case 3: return 0x7F800001u;  // a signalling NaN
    default: return rng() | 1;   // never +0.0, so a missed value shows
    }
}

// Checks dst (n*c values of `size` bytes at out) against src's values in channel ch.
void expect_channel(const uint8_t* src, const Guarded& out, uint32_t n, uint32_t c, uint32_t ch, size_t size,
                    const uint8_t* dst) {
    // A failed ASSERT in this void helper ends only the helper; the calling test goes on with its
    // next statement.
    ASSERT_TRUE(out.intact());
    // All zero bytes, so a -0.0 (0x80000000) in another channel fails although it equals 0.0 as a
    // float.
    const std::vector<uint8_t> zero(size, 0);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < c; ++k) {
            // Byte offset of channel k in frame i: with c 3 and size 4, frame 2 channel 1 lies at
            // (2 * 3 + 1) * 4 = 28.
            const uint8_t* got = dst + (i * c + k) * size;
            const uint8_t* want = k == ch ? src + i * size : zero.data();
            ASSERT_EQ(0, std::memcmp(got, want, size)) << "frame " << i << " channel " << k;
        }
}

Guarded random_source(size_t bytes, size_t off, std::mt19937& rng) {
    Guarded g(bytes, off);
    // Fills whole 4-byte words only; a tail would keep the guard fill. The callers pass 4 * n or
    // 16 * n bytes, so none is left.
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        uint32_t v = random_bits(rng);
        std::memcpy(g.data() + i, &v, 4);
    }
    // Guarded holds a raw pointer into its own vector. Returning the local elides or moves it, and
    // a moved vector keeps its heap block, so the pointer stays valid; a copy would point into the
    // source object's bytes.
    return g;
}

// Old contents of dst that must not survive: all ones.
void dirty(Guarded& g) { std::memset(g.data(), 0xFF, g.size()); }

TEST(CopyToChannel, EveryChannelCountLayoutAndAlignment) {
    std::mt19937 rng(1109);
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        // Up to 4 channels each ch is tried; above that the step is c / 3, so 7 channels try 0, 2,
        // 4 and 6, and 96 try 0, 32 and 64. Offsets count from a 64-byte boundary; source offset 1
        // and destination offset 2 are not even float-aligned.
        for (int32_t c : {1, 2, 3, 4, 7, 96})
            for (int32_t n : {1, 2, 3, 4, 5, 8, 9, 12, 17, 33})
                for (size_t so : {0, 4, 8, 12, 1})
                    for (size_t dof : {0, 4, 8, 12, 2})
                        for (int32_t ch = 0; ch < c; ch += (c > 4 ? c / 3 : 1)) {
                            SCOPED_TRACE(testing::Message() << build_name(b) << " c " << c << " n " << n << " ch "
                                                            << ch << " src+" << so << " dst+" << dof);
                            Guarded src = random_source(size_t(4) * n, so, rng);
                            // An exact heap copy as well, so that the sanitizer tree sees reads past it.
                            std::vector<uint8_t> exact(src.data(), src.data() + src.size());
                            // Both sources hold the same bytes, so src.data() is the expected data
                            // either way. The heap copy serves offset 0 only, as the other cases
                            // need the address that Guarded arranges.
                            const float* s = so ? src.as<float>() : reinterpret_cast<const float*>(exact.data());
                            Guarded dst(size_t(4) * n * c, dof);
                            dirty(dst);
                            int32_t len = -1;
                            ASSERT_EQ(kBuilds[b](s, n, dst.as<float>(), &len, c, &ch), dsp_ok);
                            // The reported length counts values over all channels, not frames: 33
                            // frames of 7 channels give 231.
                            EXPECT_EQ(len, n * c);
                            expect_channel(src.data(), dst, n, c, ch, 4, dst.data());
                        }
    }
}

// The decoder's call, and the any-count path's pieces of 4096 source values.
TEST(CopyToChannel, DecoderCallAndPieces) {
    std::mt19937 rng(96);
    // Each entry is n, c, ch. 5000 values leave 904 after one piece, 8192 make two whole pieces
    // and 4097 leave a single value, so a wrong start for a later piece shows up as misplaced
    // values.
    for (const auto& t : std::vector<std::array<int32_t, 3>>{{12, 96, 0}, {4096 + 904, 3, 1}, {8192, 3, 2},
                                                              {4097, 5, 4}, {4096, 4, 0}}) {
        const int32_t n = t[0], c = t[1], ch = t[2];
        SCOPED_TRACE(testing::Message() << "n " << n << " c " << c << " ch " << ch);
        Guarded src = random_source(size_t(4) * n, 0, rng);
        Guarded dst(size_t(4) * n * c, 4);
        dirty(dst);
        int32_t len = 0;
        // Goes through the public entry point, which runs the build of the current processor
        // class; the other tests in this suite call chosen builds directly.
        ASSERT_EQ(dsp_copy_to_channel_f32(src.as<float>(), n, dst.as<float>(), &len, c, &ch), dsp_ok);
        EXPECT_EQ(len, n * c);
        expect_channel(src.data(), dst, n, c, ch, 4, dst.data());
    }
}

// The cases with several bad arguments fix the order of the checks: null pointers first, then the
// frame count, the channel count and last the channel index.
TEST(CopyToChannel, ChecksInOrderAndWritesNothingOnFailure) {
    float src[4] = {1, 2, 3, 4};
    float dst[8];
    int32_t len;
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        SCOPED_TRACE(build_name(b));
        const Entry f = kBuilds[b];
        std::memset(dst, 0x77, sizeof dst);
        len = 12345;
        const int32_t c0 = 0, c1 = 1, c2 = 2, cm = -1;
        struct Case { const float* s; int32_t n; float* d; int32_t* l; int32_t c; const int32_t* ch; dsp_status want; };
        // In 32 bits 65536 * 65536 would wrap to 0 and INT32_MAX * 3 to 2147483645, a plausible
        // positive length, so the product has to be checked in a wider type or by division.
        const Case cases[] = {
            {nullptr, 4, dst, &len, 2, &c0, dsp_err_null_ptr}, {src, 4, nullptr, &len, 2, &c0, dsp_err_null_ptr},
            {src, 4, dst, nullptr, 2, &c0, dsp_err_null_ptr},  {src, 4, dst, &len, 2, nullptr, dsp_err_null_ptr},
            {src, 0, nullptr, &len, 0, &cm, dsp_err_null_ptr}, {src, 0, dst, &len, 0, &c0, dsp_err_size},
            {src, -3, dst, &len, 2, &cm, dsp_err_size},        {src, 4, dst, &len, 0, &cm, dsp_err_num_channels},
            {src, 4, dst, &len, -2, &c0, dsp_err_num_channels}, {src, 4, dst, &len, 2, &c2, dsp_err_channel},
            {src, 4, dst, &len, 2, &cm, dsp_err_channel},
            // n*c beyond what out_len can hold is refused, not wrapped.
            {src, 65536, dst, &len, 65536, &c1, dsp_err_size}, {src, INT32_MAX, dst, &len, 3, &c1, dsp_err_size},
        };
        for (const Case& t : cases) EXPECT_EQ(f(t.s, t.n, t.d, t.l, t.c, t.ch), t.want);
        // Checked once after all the failing calls, so a single one of them storing a length is
        // enough to fail.
        EXPECT_EQ(len, 12345);
        for (float v : dst) EXPECT_EQ(float_to_bits(v), 0x77777777u);
        EXPECT_EQ(f(src, 4, dst, &len, 2, &c1), dsp_ok);
        EXPECT_EQ(len, 8);
    }
}

// The kernels for other value sizes, which have no entry point.
TEST(CopyToChannelKernels, OtherValueSizes) {
    std::mt19937 rng(16);
    using K16 = void (*)(const int16_t*, uint32_t, int16_t*, size_t, size_t, uint32_t);
    using K16c2 = void (*)(const int16_t*, uint32_t, int16_t*, uint32_t);
    using K64 = void (*)(const int64_t*, uint32_t, int64_t*, size_t, size_t);
    using K64c2 = void (*)(const int64_t*, uint32_t, int64_t*, uint32_t);
    using K128c2 = void (*)(const void*, uint32_t, void*, uint32_t);
    // The general 16-bit kernel is passed the total value count, the frame size in bytes and the
    // channel index; the 64-bit one takes the frame size and the channel's offset, both in bytes.
    // The c2 forms take just the channel index.
    const K16 k16[4] = CONVERT_BUILDS(dsp_copy_to_channel_16);
    const K16c2 k16c2[4] = CONVERT_BUILDS(dsp_copy_to_channel_16_c2);
    const K64 k64[4] = CONVERT_BUILDS(dsp_copy_to_channel_64);
    const K64c2 k64c2[4] = CONVERT_BUILDS(dsp_copy_to_channel_64_c2);
    const K128c2 k128c2[4] = CONVERT_BUILDS(dsp_copy_to_channel_128_c2);
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 8u, 15u, 16u, 17u, 33u, 40u})
            for (size_t so : {0, 2, 4, 8, 12})
                for (size_t dof : {0, 2, 4, 8, 12}) {
                    SCOPED_TRACE(testing::Message() << build_name(b) << " n " << n << " src+" << so << " dst+" << dof);
                    for (uint32_t c : {2u, 3u, 5u}) {
                        // Sized for the 16-byte values; the 2-byte and 8-byte kernels read only
                        // the first 2 * n and 8 * n bytes of it.
                        Guarded src = random_source(size_t(16) * n, so, rng);
                        for (uint32_t ch = 0; ch < c; ++ch) {
                            Guarded d16(size_t(2) * n * c, dof);
                            dirty(d16);
                            if (c == 2)
                                k16c2[b](src.as<int16_t>(), n, d16.as<int16_t>(), ch);
                            else
                                k16[b](src.as<int16_t>(), n, d16.as<int16_t>(), size_t(n) * c, 2 * c, ch);
                            expect_channel(src.data(), d16, n, c, ch, 2, d16.data());
                            Guarded d64(size_t(8) * n * c, dof);
                            dirty(d64);
                            if (c == 2)
                                k64c2[b](src.as<int64_t>(), n, d64.as<int64_t>(), ch);
                            else
                                k64[b](src.as<int64_t>(), n, d64.as<int64_t>(), 8 * c, 8 * ch);
                            expect_channel(src.data(), d64, n, c, ch, 8, d64.data());
                            // The 16-byte kernel exists here only in its two-channel form, so 3
                            // and 5 channels skip it.
                            if (c == 2) {
                                Guarded d128(size_t(16) * n * c, dof);
                                dirty(d128);
                                k128c2[b](src.data(), n, d128.data(), ch);
                                expect_channel(src.data(), d128, n, c, ch, 16, d128.data());
                            }
                        }
                    }
                }
    }
}

TEST(CopyToChannel, BuildsAgreeWithBuildA) {
    std::mt19937 rng(3);
    for (int32_t c : {1, 2, 3, 6, 96})
        for (int32_t n : {12, 100, 1152, 5000}) {
            Guarded src = random_source(size_t(4) * n, 4, rng);
            // The last channel, so the values sit at the far end of each frame; with c 1 it is
            // channel 0 and no zeros are written.
            const int32_t ch = c - 1;
            Guarded ref(size_t(4) * n * c, 0);
            int32_t len;
            ASSERT_EQ(kBuilds[0](src.as<float>(), n, ref.as<float>(), &len, c, &ch), dsp_ok);
            for (int b = 1; b < 4; ++b) {
                if (!build_runs(b)) continue;
                Guarded out(size_t(4) * n * c, 0);
                ASSERT_EQ(kBuilds[b](src.as<float>(), n, out.as<float>(), &len, c, &ch), dsp_ok);
                EXPECT_EQ(0, std::memcmp(ref.data(), out.data(), ref.size())) << build_name(b) << " c " << c;
            }
        }
}

}  // namespace
