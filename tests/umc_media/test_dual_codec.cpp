// The two-buffer codec around the real MPEG audio codec: everything a direct decode delivers comes
// out, in order, whatever the sizes of the pieces going in and of the output taken per call.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "umc/parsers/umc_dual_thread_codec.h"
#include "umc/parsers/umc_media_buffer.h"
#include "umc/umc_mp3_decoder.h"

using namespace UMC;

namespace {

// A file that can't be opened raises no error here and yields just the three closing bytes; the
// caller's check on the number of frames catches that.
std::vector<uint8_t> Fixture(const std::string& name) {
    const std::string path = std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/" + name;
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    // Stands in for the next header, so that the last frame is decoded too.
    b.insert(b.end(), {0xFF, 0xFF, 0xFF});
    return b;
}

// Produces the reference: one codec gets the whole input at once, and its output is joined frame
// by frame.
std::vector<uint8_t> DirectDecode(const std::vector<uint8_t>& bytes, size_t* frames) {
    MP3Decoder codec;
    MP3DecoderParams params;
    EXPECT_EQ(codec.Init(&params), UMC_OK);
    std::vector<uint8_t> pcm, outBuf(65536);
    MediaData in;
    in.SetBufferPointer(const_cast<uint8_t*>(bytes.data()), bytes.size());
    in.SetDataSize(bytes.size());
    *frames = 0;
    while (in.GetDataSize() > 0) {
        // Each frame is decoded into the same memory, so its PCM must be copied out before the
        // next round.
        AudioData out;
        out.SetBufferPointer(outBuf.data(), outBuf.size());
        // A failed call that used up some input is passed over and decoding goes on. One that used
        // up none ends the loop, whatever it returned, since it could otherwise repeat for ever on
        // the same bytes.
        const uint64_t before = in.GetDataSize();
        if (codec.GetFrame(&in, &out) == UMC_OK) {
            pcm.insert(pcm.end(), out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
            ++*frames;
        }
        if (in.GetDataSize() == before)
            break;
    }
    return pcm;
}

struct Case {
    const char* fixture;
    bool outputBuffer;
    size_t inPiece;   // bytes handed in per call
    size_t outRoom;   // bytes of the caller's output per call
    uint32_t rate;
};

TEST(DualThreadedCodec, RealCodecDeliversWhatADirectDecodeDoes) {
    const Case cases[] = {
        {"mp3dec/l2_44k_joint_crc.mp2", false, 3000, 65536, 44100},
        {"mp3dec/l2_44k_joint_crc.mp2", true, 3000, 65536, 44100},
        {"mp3dec/l2_44k_joint_crc.mp2", true, 700, 5000, 44100},  // output left waiting in the buffer
        {"mp3dec/l1_48k_joint_crc.mp1", false, 5000, 65536, 48000},
        {"layer3/l3_44k_joint_vbr.mp3", false, 2500, 65536, 44100},
        {"layer3/l3_44k_joint_vbr.mp3", true, 1111, 9000, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixture << (c.outputBuffer ? " with" : " without")
                                        << " output buffer, pieces " << c.inPiece << ", room " << c.outRoom);
        const std::vector<uint8_t> bytes = Fixture(c.fixture);
        size_t frames = 0;
        const std::vector<uint8_t> want = DirectDecode(bytes, &frames);
        // Without this floor an unreadable fixture would give two empty results that agree, and
        // the test would pass without comparing anything.
        ASSERT_GE(frames, 10u);

        auto* codec = new MP3Decoder;
        MP3DecoderParams params;
        ASSERT_EQ(codec->Init(&params), UMC_OK);
        auto* input = new LinearBuffer;
        MediaBufferParams ip;
        ip.m_prefInputBufferSize = 4096;
        ip.m_numberOfFrames = 16;
        ASSERT_EQ(input->Init(&ip), UMC_OK);
        LinearBuffer* output = nullptr;
        if (c.outputBuffer) {
            output = new LinearBuffer;
            MediaBufferParams op;
            op.m_prefInputBufferSize = 6 * 1152 * 2;  // one frame of any layout
            op.m_numberOfFrames = 32;
            ASSERT_EQ(output->Init(&op), UMC_OK);
        }
        DualThreadedCodec d;
        // The parts are handed over already initialised. A null output selects the mode without an
        // output buffer.
        ASSERT_EQ(d.SetComponents(codec, input, output), UMC_OK);

        std::vector<uint8_t> got, outBuf(c.outRoom);
        size_t pos = 0;
        int idle = 0;
        // Ends after three calls in a row that find the input used up and bring no output, so a
        // single empty call isn't taken for the end. The limit of 100000 keeps a stuck codec from
        // hanging the test.
        for (int call = 0; call < 100000 && idle < 3; ++call) {
            MediaData in;
            // The last piece may be shorter: 7000 bytes in pieces of 3000 go in as 3000, 3000 and
            // 1000 when each is taken whole, and n is 0 after that.
            const size_t n = std::min(c.inPiece, bytes.size() - pos);
            in.SetBufferPointer(const_cast<uint8_t*>(bytes.data()) + pos, n);
            in.SetDataSize(n);
            AudioData out;
            out.SetBufferPointer(outBuf.data(), outBuf.size());
            // Once the input has run out the call gets null instead of an empty piece, and further
            // output has to come from what is held inside.
            const Result r = d.GetFrame(n ? &in : nullptr, &out);
            // What is left in the piece was not accepted and is offered again next time: with 3000
            // given and 1000 left, pos moves on by 2000.
            pos += n - in.GetDataSize();
            got.insert(got.end(), out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
            if (out.GetDataSize() > 0) {
                // The result is checked just on calls that bring output, so one that merely takes
                // in bytes may return another code.
                EXPECT_EQ(r, UMC_OK);
                EXPECT_EQ(out.m_info.channels, 2u);
                EXPECT_EQ(out.m_info.sampleRate, c.rate);
            }
            idle = (pos == bytes.size() && out.GetDataSize() == 0) ? idle + 1 : 0;
        }
        EXPECT_EQ(pos, bytes.size());
        // Sizes come first, so a lost or repeated frame is reported as two numbers. The contents
        // are compared inside EXPECT_TRUE, which prints one message instead of the vectors.
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the PCM differs from the direct decode";
    }
}

}  // namespace
