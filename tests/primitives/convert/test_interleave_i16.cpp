// Planar float channels to interleaved 16-bit PCM: every kernel, layout and rounding mode gives
// round-half-even with saturation, and writes exactly the n*c values.
#include <functional>

#include "convert_test_util.h"

namespace {

using namespace convert_test;

using Entry = dsp_status (*)(const float* const*, int32_t, int32_t, int16_t*);
// Same numbering as build_name. Calling an entry whose build the processor lacks could stop the
// whole test program, hence the build_runs check in the loops.
const Entry kEntryBuilds[4] = CONVERT_BUILDS(dsp_interleave_f32_to_i16);

int16_t ref_conv(float x) {
    if (std::isnan(x) || x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    return static_cast<int16_t>(round_half_even(x));
}

// Channels either back to back from a 64-byte boundary, or each in its own area at a byte
// offset of our choosing (misaligned floats included).
struct Channels {
    // Owns the bytes that ptr points into. Moving a Channels, or growing this outer vector, leaves
    // the inner heap blocks where they are, so the pointers stay valid; a copied Channels would
    // still point into the original's blocks.
    std::vector<std::vector<uint8_t>> store;
    // One start per channel, in channel order. The addresses may be misaligned for a float, so the
    // samples are read and written through memcpy helpers.
    std::vector<const float*> ptr;
    int32_t n = 0;

    float at(int k, int i) const { return load_float(ptr[k] + i); }

    // Channel k starts 4 * k * n bytes after the base, so with n 8 channel 1 starts at byte 32. A
    // nonzero offset shifts all the channels together and keeps them adjacent.
    static Channels back_to_back(int32_t c, int32_t n, std::mt19937& rng, size_t offset = 0) {
        Channels ch;
        ch.n = n;
        ch.store.emplace_back(size_t(4) * c * n + 64 + offset);
        // Rounds up to the next multiple of 64: 0x1010 + 63 is 0x104F, which masks to 0x1040. That
        // uses at most 63 of the 64 spare bytes.
        uintptr_t a = (reinterpret_cast<uintptr_t>(ch.store[0].data()) + 63) & ~uintptr_t(63);
        uint8_t* base = reinterpret_cast<uint8_t*>(a) + offset;
        for (int32_t k = 0; k < c; ++k) ch.ptr.push_back(reinterpret_cast<const float*>(base + size_t(4) * k * n));
        ch.fill(rng);
        return ch;
    }

    static Channels scattered(int32_t c, int32_t n, std::mt19937& rng, bool byte_offsets) {
        Channels ch;
        ch.n = n;
        for (int32_t k = 0; k < c; ++k) {
            // The spare 128 bytes cover up to 63 for the rounding and up to 63 for the offset.
            ch.store.emplace_back(size_t(4) * n + 128);
            // Either any byte offset from 0 to 63, or a multiple of 4 from 0 to 60, which keeps
            // the floats aligned.
            size_t off = byte_offsets ? rng() % 64 : 4 * (rng() % 16);
            uintptr_t a = (reinterpret_cast<uintptr_t>(ch.store[k].data()) + 63) & ~uintptr_t(63);
            ch.ptr.push_back(reinterpret_cast<const float*>(reinterpret_cast<uint8_t*>(a) + off));
        }
        ch.fill(rng);
        return ch;
    }

    // Each channel exactly n floats on the heap, so that the sanitizer tree sees any read past it.
    static Channels exact(int32_t c, int32_t n, std::mt19937& rng) {
        Channels ch;
        ch.n = n;
        for (int32_t k = 0; k < c; ++k) {
            ch.store.emplace_back(size_t(4) * n);
            ch.ptr.push_back(reinterpret_cast<const float*>(ch.store[k].data()));
        }
        ch.fill(rng);
        return ch;
    }

    // Needs n and ptr set first, so the builders call it last. With scale 32768 some samples reach
    // about 42598 in size, past the 16-bit range, so saturation is exercised too. The const_cast
    // is valid because the bytes belong to this object's own non-const vectors.
    void fill(std::mt19937& rng) {
        for (size_t k = 0; k < ptr.size(); ++k)
            for (int32_t i = 0; i < n; ++i)
                store_float(const_cast<float*>(ptr[k]) + i, sample_value(rng, 32768.0f));
    }
};

// Checks every value and that nothing around the n*c values changed.
void expect_interleaved(const Channels& ch, Guarded& out) {
    // The channel count comes from ptr, so a test must leave exactly one pointer per channel in
    // it.
    const int c = static_cast<int>(ch.ptr.size());
    ASSERT_TRUE(out.intact());
    for (int32_t i = 0; i < ch.n; ++i)
        for (int k = 0; k < c; ++k) {
            int16_t got;
            // Copied out bytewise because the destination may start at an odd address. Channel 1
            // of frame 3 with two channels lies at byte 2 * (3 * 2 + 1) = 14.
            std::memcpy(&got, out.data() + 2 * (size_t(i) * c + k), 2);
            ASSERT_EQ(got, ref_conv(ch.at(k, i))) << "frame " << i << " channel " << k << " x " << ch.at(k, i);
        }
}

TEST(InterleaveF32ToI16, SpecialValuesConvertByTheRule) {
    // The ties come in pairs that tell the rules apart: 1.5 and 2.5 both give 2, which rounding
    // halves away from zero would not. 3.49999976 is the nearest float below 3.5 and must not be
    // taken for the tie.
    const struct { float x; int16_t y; } cases[] = {
        {NAN, 32767},           {INFINITY, 32767},  {1.0e10f, 32767},  {-INFINITY, -32768}, {-1.0e10f, -32768},
        {32767.4f, 32767},      {-32768.5f, -32768}, {0.5f, 0},         {-0.5f, 0},          {1.5f, 2},
        {2.5f, 2},              {-1.5f, -2},         {-2.5f, -2},       {-0.0f, 0},          {32766.5f, 32766},
        {-32767.5f, -32768},    {32767.0f, 32767},   {-32768.0f, -32768}, {3.49999976f, 3},  {-7.5f, -8},
    };
    // Alone (one channel, scalar path) and as four-sample vectors (one channel of 32, the vector path).
    for (const auto& t : cases) {
        for (int b = 0; b < 4; ++b) {
            if (!build_runs(b)) continue;
            SCOPED_TRACE(build_name(b));
            float one[1] = {t.x};
            const float* ch1[1] = {one};
            // No case expects 0x1234, so a call that returns success without writing is caught.
            int16_t y = 0x1234;
            ASSERT_EQ(kEntryBuilds[b](ch1, 1, 1, &y), dsp_ok);
            EXPECT_EQ(y, t.y) << t.x;
            alignas(16) float many[32];
            alignas(16) int16_t out[32];
            for (float& v : many) v = t.x;
            const float* chm[1] = {many};
            ASSERT_EQ(kEntryBuilds[b](chm, 1, 32, out), dsp_ok);
            for (int16_t v : out) EXPECT_EQ(v, t.y) << t.x;
        }
    }
}

TEST(InterleaveF32ToI16, EveryLayoutWritesExactlyItsValues) {
    std::mt19937 rng(1108);
    // The 16 destination offsets cover each position within a 16-byte vector, odd addresses
    // included, and the frame counts up to 40 give whole vector steps as well as leftovers.
    for (int32_t c = 1; c <= 13; ++c)
        for (int32_t n = 1; n <= 40; ++n)
            for (size_t off = 0; off < 16; ++off)
                for (int layout = 0; layout < 4; ++layout) {
                    SCOPED_TRACE(testing::Message() << "c " << c << " n " << n << " dst offset " << off << " layout "
                                                    << layout);
                    Channels ch = layout == 0   ? Channels::back_to_back(c, n, rng)
                                  : layout == 1 ? Channels::scattered(c, n, rng, false)
                                  : layout == 2 ? Channels::scattered(c, n, rng, true)
                                                : Channels::exact(c, n, rng);
                    Guarded out(size_t(2) * c * n, off);
                    ASSERT_EQ(dsp_interleave_f32_to_i16(ch.ptr.data(), c, n, out.as<int16_t>()), dsp_ok);
                    expect_interleaved(ch, out);
                }
}

// The decoder's sizes: a Layer I/II frame or a Layer III granule, channels 1152 floats apart
// (and a count that leaves the wide steps a remainder).
TEST(InterleaveF32ToI16, DecoderFrameLayouts) {
    std::mt19937 rng(576);
    // 571 is 4 * 142 + 3 and 8 * 71 + 3, so steps of 4 or 8 frames both leave three frames over.
    for (int32_t n : {384, 576, 1152, 571})
        for (int32_t c : {1, 2, 5, 6}) {
            Channels ch;
            ch.n = n;
            ch.store.emplace_back(size_t(4) * 1152 * c + 64);
            uintptr_t a = (reinterpret_cast<uintptr_t>(ch.store[0].data()) + 15) & ~uintptr_t(15);
            // The spacing stays 1152 floats whatever n is, so the channels touch only when n is
            // 1152; with n 576 there are 576 unused floats between one channel and the next.
            for (int k = 0; k < c; ++k) ch.ptr.push_back(reinterpret_cast<const float*>(a) + size_t(1152) * k);
            ch.fill(rng);
            for (size_t off : {0, 2, 6, 8}) {
                Guarded out(size_t(2) * c * n, off);
                ASSERT_EQ(dsp_interleave_f32_to_i16(ch.ptr.data(), c, n, out.as<int16_t>()), dsp_ok);
                expect_interleaved(ch, out);
            }
        }
}

using Block = int (*)(const float* const*, int32_t, int16_t*);
// Describes one fixed-count kernel. Its functions return 1 when they took the call and did the
// whole conversion, and 0 when they declined it.
struct BlockKernel {
    int c;
    Block fn[4];
    // Frames per step: the kernel accepts only frame counts that are a multiple of this.
    int multiple;
    // When false, the kernel must accept a destination at any address, even an odd one.
    bool needs_aligned_dst;
};
const BlockKernel kBlocks[] = {
    {2, CONVERT_BUILDS(dsp_interleave_f32_to_i16_block2), 8, true},
    {3, CONVERT_BUILDS(dsp_interleave_f32_to_i16_block3), 8, true},
    {4, CONVERT_BUILDS(dsp_interleave_f32_to_i16_block4), 4, true},
    {5, CONVERT_BUILDS(dsp_interleave_f32_to_i16_block5), 4, false},
    {6, CONVERT_BUILDS(dsp_interleave_f32_to_i16_block6), 4, true},
    {7, CONVERT_BUILDS(dsp_interleave_f32_to_i16_block7), 4, false},
};

// Block kernels accept only back-to-back channels from an aligned start, whole steps and (for
// 2, 3, 4 and 6 channels) an aligned destination; a declining kernel writes nothing.
TEST(InterleaveF32ToI16, BlockKernelsAcceptOnlyTheirLayout) {
    std::mt19937 rng(7);
    for (const BlockKernel& bk : kBlocks)
        for (int b = 0; b < 4; ++b) {
            if (!build_runs(b)) continue;
            SCOPED_TRACE(testing::Message() << "build " << build_name(b) << " c " << bk.c);
            const int32_t n = bk.multiple * 3;
            struct Case { const char* what; int32_t n; size_t src_off; size_t dst_off; int gap; bool accept; };
            // With steps of 8 n is 24, so the two bad counts are 28 and 23; with steps of 4 n is
            // 12 and they are 14 and 11. Each declined case breaks one condition while the others
            // hold.
            const Case cases[] = {
                {"aligned", n, 0, 0, 0, true},
                {"frames not a whole step", n + bk.multiple / 2, 0, 0, 0, false},
                {"frames one short", n - 1, 0, 0, 0, false},
                {"channel 0 not aligned", n, 4, 0, 0, false},
                {"a gap between channels", n, 0, 0, 1, false},
                {"dst 2 bytes off", n, 0, 2, 0, !bk.needs_aligned_dst},
                {"dst odd", n, 0, 1, 0, !bk.needs_aligned_dst},
            };
            for (const Case& t : cases) {
                SCOPED_TRACE(t.what);
                // Built one frame longer than needed, so that the gap case, which moves the last
                // channel up one float, still reads filled memory. For 2 channels of 24 frames 50
                // floats are filled and the moved channel ends at index 48.
                Channels ch = Channels::back_to_back(bk.c, t.n + 1, rng, t.src_off);
                ch.n = t.n;
                // Sets the channels t.n floats apart again, since the builder spaced them t.n + 1
                // apart; without this the accepted cases would have a gap too.
                for (int k = 1; k < bk.c; ++k) ch.ptr[k] = ch.ptr[0] + size_t(t.n) * k;
                // Only the last channel moves, so a kernel that compares just the first two
                // pointers would wrongly accept when there are more than two channels.
                if (t.gap) ch.ptr[bk.c - 1] += t.gap;
                Guarded out(size_t(2) * bk.c * t.n, t.dst_off);
                std::vector<uint8_t> before(out.data(), out.data() + out.size());
                int done = bk.fn[b](ch.ptr.data(), t.n, out.as<int16_t>());
                EXPECT_EQ(done, t.accept ? 1 : 0);
                if (done) {
                    expect_interleaved(ch, out);
                } else {
                    EXPECT_TRUE(out.intact());
                    // intact() covers only the bytes around the payload, so the payload itself is
                    // compared with its contents before the call.
                    EXPECT_EQ(0, std::memcmp(before.data(), out.data(), out.size()));
                }
            }
        }
}

// The any-count kernels handle every count they are meant for, not only those the entry point passes.
TEST(InterleaveF32ToI16, GeneralKernelsTakeAnyCount) {
    std::mt19937 rng(8);
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        SCOPED_TRACE(build_name(b));
        using Cn = void (*)(const float* const*, int32_t, int32_t, int16_t*);
        using BlockCn = int (*)(const float* const*, int32_t, int32_t, int16_t*);
        const Cn cns[4] = CONVERT_BUILDS(dsp_interleave_f32_to_i16_cn);
        const BlockCn block_cns[4] = CONVERT_BUILDS(dsp_interleave_f32_to_i16_block_cn);
        const Cn cn = cns[b];
        const BlockCn block_cn = block_cns[b];
        // Starts at 2 and includes counts from 2 to 7 that also have kernels of their own. Sources
        // at any byte offset and a destination at offset 3 show that this kernel asks for no
        // alignment.
        for (int32_t c = 2; c <= 11; ++c)
            for (int32_t n : {1, 3, 4, 8, 13}) {
                SCOPED_TRACE(testing::Message() << "c " << c << " n " << n);
                Channels ch = Channels::scattered(c, n, rng, true);
                Guarded out(size_t(2) * c * n, 3);
                cn(ch.ptr.data(), c, n, out.as<int16_t>());
                expect_interleaved(ch, out);
                // The block form is called only with at least 4 channels and whole steps of 4
                // frames, here n 4 and 8. Its channels must lie back to back, but the destination
                // may be odd, as offset 5 shows.
                if (c >= 4 && n % 4 == 0) {
                    Channels bb = Channels::back_to_back(c, n, rng);
                    Guarded out2(size_t(2) * c * n, 5);
                    ASSERT_EQ(block_cn(bb.ptr.data(), c, n, out2.as<int16_t>()), 1);
                    expect_interleaved(bb, out2);
                }
            }
    }
}

// Results never depend on the caller's rounding mode, and the caller's MXCSR comes back whole;
// under round-to-nearest nothing is reloaded, so the inexact flag the conversions raise stays.
TEST(InterleaveF32ToI16, RoundsToNearestInEveryModeAndRestoresIt) {
    std::mt19937 rng(9);
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        for (uint32_t mode : kRoundingModes)
            for (int32_t c : {1, 2, 3, 4, 5, 6, 7, 8})
                for (int layout = 0; layout < 2; ++layout) {
                    SCOPED_TRACE(testing::Message() << "build " << build_name(b) << " mode " << mode << " c " << c);
                    const int32_t n = 64;
                    Channels ch = layout ? Channels::scattered(c, n, rng, false) : Channels::back_to_back(c, n, rng);
                    for (int k = 0; k < c; ++k)  // plenty of ties and fractions
                        for (int32_t i = 0; i < n; ++i)
                            store_float(const_cast<float*>(ch.ptr[k]) + i, (int(rng() % 2001) - 1000) * 0.25f);
                    Guarded out(size_t(2) * c * n, 0);
                    uint32_t before, after;
                    {
                        MxcsrScope m(mode);
                        // Both readings are taken inside the scope, because its destructor puts
                        // the old MXCSR back. The scope cleared the exception flags, so before
                        // holds none.
                        before = _mm_getcsr();
                        ASSERT_EQ(kEntryBuilds[b](ch.ptr.data(), c, n, out.as<int16_t>()), dsp_ok);
                        after = _mm_getcsr();
                    }
                    // Runs after the scope has ended, so the reference arithmetic is done in the
                    // test's own rounding mode and not in the one under test.
                    expect_interleaved(ch, out);
                    // In the other modes the saved MXCSR is loaded back after the conversion,
                    // which also drops the inexact flag, so the value must match exactly.
                    if (mode == kNearest)
                        EXPECT_EQ(after, before | kInexact);
                    else
                        EXPECT_EQ(after, before);
                }
    }
}

TEST(InterleaveF32ToI16, ChecksInOrderAndWritesNothingOnFailure) {
    float a[4] = {1, 2, 3, 4}, b2[4] = {5, 6, 7, 8};
    // The third pointer is null, so a call with 2 channels is valid and one with 3 fails on its
    // last channel.
    const float* ch[3] = {a, b2, nullptr};
    int16_t out[12];
    for (int b = 0; b < 4; ++b) {
        if (!build_runs(b)) continue;
        SCOPED_TRACE(build_name(b));
        const Entry f = kEntryBuilds[b];
        std::memset(out, 0x5A, sizeof out);
        EXPECT_EQ(f(ch, 2, 4, nullptr), dsp_err_null_ptr);
        EXPECT_EQ(f(ch, 0, 4, nullptr), dsp_err_null_ptr);  // dst before the counts
        EXPECT_EQ(f(nullptr, 0, 4, out), dsp_err_size);      // counts before the channel array
        EXPECT_EQ(f(nullptr, 2, 0, out), dsp_err_size);
        EXPECT_EQ(f(ch, -1, 4, out), dsp_err_size);
        EXPECT_EQ(f(nullptr, 2, 4, out), dsp_err_null_ptr);
        // The first two channels are good, so writing before all the pointers are checked would
        // disturb the 0x5A fill tested next.
        EXPECT_EQ(f(ch, 3, 4, out), dsp_err_null_ptr);  // channel 2 null
        for (unsigned char v : std::vector<unsigned char>((unsigned char*)out, (unsigned char*)out + sizeof out))
            ASSERT_EQ(v, 0x5A);
        // The same array converts with 2 channels, so the failures above came from the arguments.
        // It overwrites 8 of the 12 values, which is why the fill is renewed for each build.
        EXPECT_EQ(f(ch, 2, 4, out), dsp_ok);
    }
}

// All four builds give build A's bytes on the same random inputs.
TEST(InterleaveF32ToI16, BuildsAgreeWithBuildA) {
    std::mt19937 rng(4);
    for (int32_t c = 1; c <= 9; ++c)
        for (int32_t n : {1, 4, 17, 32, 384, 576, 1152})
            for (int layout = 0; layout < 2; ++layout) {
                Channels ch = layout ? Channels::scattered(c, n, rng, true) : Channels::back_to_back(c, n, rng);
                Guarded ref(size_t(2) * c * n, 0);
                // Build A runs without a build_runs check and serves as the reference. This shows
                // agreement only; the values themselves are checked against ref_conv in the tests
                // above.
                ASSERT_EQ(kEntryBuilds[0](ch.ptr.data(), c, n, ref.as<int16_t>()), dsp_ok);
                for (int b = 1; b < 4; ++b) {
                    if (!build_runs(b)) continue;
                    Guarded out(size_t(2) * c * n, 0);
                    ASSERT_EQ(kEntryBuilds[b](ch.ptr.data(), c, n, out.as<int16_t>()), dsp_ok);
                    EXPECT_EQ(0, std::memcmp(ref.data(), out.data(), ref.size()))
                        << "build " << build_name(b) << " c " << c << " n " << n;
                }
            }
}

}  // namespace
