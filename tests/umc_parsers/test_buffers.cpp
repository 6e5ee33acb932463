// The reorder queue, the frame constructor's book-keeping, the linear buffer and the two-buffer codec.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "umc/parsers/umc_dual_thread_codec.h"
#include "umc/parsers/umc_frame_cutters.h"
#include "umc/parsers/umc_mpeg2_ps_parser.h"

namespace {

using namespace UMC;

// The queue keeps two orders, by index and by arrival. Samples 0, 1 and 2 are appended and 3 is
// put at index 0, so it is first in the output but still the newest arrival.
TEST(LinkedList, IndexBoundsAndTheArrivalChain) {
    ReorderQueue q;
    SampleRecord s;
    for (uint32_t i = 0; i < 4; ++i) {
        s.size = i;
        ASSERT_EQ(q.InsertSample(s, i == 3 ? 0 : q.Count()), UMC_OK);  // the last one goes to the front
    }
    EXPECT_EQ(q.Count(), 4);
    InnerListElement e;
    EXPECT_EQ(q.Get(&e, -1), UMC_ERR_FAILED);
    EXPECT_EQ(q.Get(&e, 4), UMC_ERR_FAILED);
    EXPECT_EQ(q.Insert(e, 5), UMC_ERR_FAILED);
    ASSERT_EQ(q.Insert(e, 4), UMC_OK);  // index = count appends
    // Takes the appended element away again, so the checks below see just the four samples.
    EXPECT_EQ(q.RemoveLast(), UMC_OK);
    SampleRecord first;
    ASSERT_EQ(q.FirstSample(&first), UMC_OK);
    EXPECT_EQ(first.size, 3u);
    // Output order 3 0 1 2; arrival order 0 1 2 3.
    EXPECT_EQ(q.OldestArrived()->element.sample.size, 0u);
    EXPECT_EQ(q.NewestArrived()->element.sample.size, 3u);
    ASSERT_EQ(q.Remove(1), UMC_OK);  // takes 0 out of both orders
    EXPECT_EQ(q.OldestArrived()->element.sample.size, 1u);
    while (q.Count()) q.RemoveLast();
    // Emptying the queue has to clear both ends of the arrival chain as well, or they would point
    // at removed elements.
    EXPECT_EQ(q.OldestArrived(), nullptr);
    EXPECT_EQ(q.NewestArrived(), nullptr);
    EXPECT_EQ(q.First(&e), UMC_ERR_NOT_ENOUGH_DATA);
    EXPECT_EQ(q.Next(&e), UMC_ERR_FAILED);
}

// Wraps a FrameConstructor with a buffer of the given size. Write does the whole BeginWrite, copy,
// EndWrite sequence and returns the first result that is not UMC_OK, so a test can check a refused
// write.
struct Constructor {
    explicit Constructor(uint64_t size) {
        FrameConstructorParams p;
        p.m_lBufferSize = size;
        p.m_nOfFrames = 1;
        EXPECT_EQ(fc.Init(&p), UMC_OK);
    }
    Result Write(const std::vector<uint8_t>& b, int64_t t, uint64_t position) {
        SplMediaData in;
        in.SetBufferPointer(const_cast<uint8_t*>(b.data()), b.size());
        in.SetDataSize(b.size());
        Result r = fc.BeginWrite(&in);
        if (r != UMC_OK) return r;
        // After BeginWrite the carrier points into the constructor's buffer, so this copy is what
        // brings the bytes in.
        std::memcpy(in.GetDataPointer(), b.data(), b.size());
        in.SetDataSize(b.size());
        in.SetTime(t, t + 1);
        in.m_position = position;
        return fc.EndWrite(&in, 0);
    }
    FrameConstructor fc;
};

TEST(FrameConstructor, DefaultCutGivesOneFramePerInputSampleInOrder) {
    Constructor c(4096);
    std::vector<uint8_t> a(1000, 1), b(1000, 2);
    ASSERT_EQ(c.Write(a, 100, 0), UMC_OK);
    ASSERT_EQ(c.Write(b, 200, 1000), UMC_OK);
    SplMediaData out;
    ASSERT_EQ(c.fc.BeginRead(&out), UMC_OK);
    EXPECT_EQ(out.GetDataSize(), 1000u);
    EXPECT_EQ(out.GetStartTime(), 100);
    EXPECT_EQ(out.GetDataPointer()[0], 1);
    EXPECT_EQ(out.m_position, 0u);
    // A media data that does not describe the first frame releases nothing.
    MediaData other;
    EXPECT_EQ(c.fc.EndRead(&other), UMC_OK);
    // EndRead answered UMC_OK for the foreign carrier, so the count is what shows that both frames
    // are still held.
    EXPECT_EQ(c.fc.FramesQueued(), 2);
    ASSERT_EQ(c.fc.EndRead(&out), UMC_OK);
    ASSERT_EQ(c.fc.BeginRead(&out), UMC_OK);
    EXPECT_EQ(out.GetStartTime(), 200);
    EXPECT_EQ(out.m_position, 1000u);
    ASSERT_EQ(c.fc.EndRead(&out), UMC_OK);
    EXPECT_EQ(c.fc.BeginRead(&out), UMC_ERR_NOT_ENOUGH_DATA);
    // The end flag on an empty queue changes what a reader gets: UMC_ERR_NOT_ENOUGH_DATA meant
    // that more could come, UMC_ERR_END_OF_STREAM means that nothing will.
    EXPECT_EQ(c.fc.EndWrite(nullptr, 1), UMC_ERR_END_OF_STREAM);
    EXPECT_EQ(c.fc.BeginRead(&out), UMC_ERR_END_OF_STREAM);
}

TEST(FrameConstructor, WritesCompactTheBufferOnlyBelowQueuedFrames) {
    Constructor c(2500);
    std::vector<uint8_t> a(1000, 1);
    ASSERT_EQ(c.Write(a, 1, 0), UMC_OK);
    ASSERT_EQ(c.Write(a, 2, 1000), UMC_OK);
    // 500 bytes left and two frames held from offset 0: no room anywhere.
    EXPECT_EQ(c.Write(a, 3, 2000), UMC_ERR_NOT_ENOUGH_BUFFER);
    SplMediaData out;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(c.fc.BeginRead(&out), UMC_OK);
        ASSERT_EQ(c.fc.EndRead(&out), UMC_OK);
    }
    // Everything read out: the writer starts again at the buffer start.
    for (int i = 0; i < 10; ++i) {
        // Ten writes of 1000 bytes pass through a buffer of 2500, which works only if the space is
        // used again after each read. The fill value changes every time, so stale bytes would
        // show.
        std::vector<uint8_t> b(1000, uint8_t(10 + i));
        ASSERT_EQ(c.Write(b, 10 + i, 3000 + 1000 * i), UMC_OK) << i;
        ASSERT_EQ(c.fc.BeginRead(&out), UMC_OK);
        EXPECT_EQ(out.GetDataPointer()[999], 10 + i);
        EXPECT_LE(out.GetDataPointer() + out.GetDataSize(), c.fc.Buffer() + 2500);
        ASSERT_EQ(c.fc.EndRead(&out), UMC_OK);
    }
}

// These calls point the carrier at the buffer's own memory. A carrier that owns an allocation
// would lose it that way, so it is refused and has to keep both its pointer and its ownership.
TEST(FrameConstructor, ACarrierThatOwnsMemoryIsRefused) {
    Constructor c(4096);
    MediaData owned(100);
    uint8_t* const mine = owned.GetBufferPointer();
    EXPECT_EQ(c.fc.BeginWrite(&owned), UMC_ERR_INVALID_PARAMS);
    EXPECT_EQ(c.fc.BeginRead(&owned), UMC_ERR_INVALID_PARAMS);
    EXPECT_EQ(c.fc.GetLastFrame(&owned), UMC_ERR_INVALID_PARAMS);
    EXPECT_EQ(owned.GetBufferPointer(), mine);
    LinearBuffer b;
    MediaBufferParams p;
    p.m_prefInputBufferSize = 64;
    p.m_numberOfFrames = 4;
    ASSERT_EQ(b.Init(&p), UMC_OK);
    EXPECT_EQ(b.BeginWrite(&owned), UMC_ERR_INVALID_PARAMS);
    EXPECT_EQ(b.BeginRead(&owned), UMC_ERR_INVALID_PARAMS);
    EXPECT_TRUE(owned.OwnsBuffer());
}

// Parameters of another type answer UMC_ERR_NULL_PTR, while the right type with no sizes set gives
// UMC_ERR_INIT. After either failure the constructor still counts as not initialized.
TEST(FrameConstructor, ParametersAreChecked) {
    FrameConstructor fc;
    MediaBufferParams wrong;
    EXPECT_EQ(fc.Init(&wrong), UMC_ERR_NULL_PTR);
    FrameConstructorParams zero;
    EXPECT_EQ(fc.Init(&zero), UMC_ERR_INIT);
    MediaData in;
    EXPECT_EQ(fc.BeginWrite(&in), UMC_ERR_NOT_INITIALIZED);
}

TEST(LinearBuffer, InitSizes) {
    LinearBuffer b;
    MediaBufferParams p;
    p.m_prefInputBufferSize = 4096;
    p.m_numberOfFrames = 100;
    ASSERT_EQ(b.Init(&p), UMC_OK);
    // The area is 100 * 4096 = 409600 bytes. The block adds one more input size and 128 bytes:
    // 413696 + 128 = 413824.
    EXPECT_EQ(b.BlockSize(), 101u * 4096 + 128);
    EXPECT_EQ(b.AreaSize(), 409600u);
    EXPECT_EQ(b.FreeSampleCount(), 100u);
    MediaData d;
    EXPECT_EQ(b.BeginRead(&d), UMC_ERR_NOT_ENOUGH_DATA);
    MediaBufferParams none;
    EXPECT_EQ(b.Init(&none), UMC_ERR_INIT);
}

// Random writes and reads against a plain byte queue.
TEST(LinearBuffer, BytesComeOutAsTheyWentIn) {
    // Runs once without a minimum read size and once with 300 bytes, below which BeginRead has to
    // hold data back.
    for (uint64_t minRead : {0u, 300u}) {
        LinearBuffer b;
        MediaBufferParams p;
        p.m_prefInputBufferSize = 512;
        p.m_prefOutputBufferSize = minRead;
        p.m_numberOfFrames = 8;
        ASSERT_EQ(b.Init(&p), UMC_OK);
        // The fixed seed makes a failing sequence repeatable.
        std::mt19937 rng(5);
        std::deque<uint8_t> oracle;
        uint8_t next = 0;
        uint64_t read = 0;
        for (int step = 0; step < 4000; ++step) {
            if (rng() % 2) {
                MediaData w;
                if (b.BeginWrite(&w) != UMC_OK) continue;
                // From 1 up to the whole offered size. The remainder needs a size above 0, so a
                // successful BeginWrite has to offer at least one byte.
                uint64_t n = 1 + rng() % w.GetBufferSize();
                for (uint64_t i = 0; i < n; ++i) w.GetDataPointer()[i] = next, oracle.push_back(next++);
                w.SetDataSize(n);
                w.SetTime(step, step);
                ASSERT_EQ(b.EndWrite(&w, 0), UMC_OK);
            } else {
                MediaData r;
                Result res = b.BeginRead(&r);
                if (res != UMC_OK) {
                    EXPECT_EQ(res, UMC_ERR_NOT_ENOUGH_DATA);
                    continue;
                }
                ASSERT_GE(r.GetDataSize(), minRead);
                // Often takes only part of what is offered. The rest has to come again on a later
                // read, in order.
                uint64_t n = 1 + rng() % r.GetDataSize();
                for (uint64_t i = 0; i < n; ++i) {
                    ASSERT_FALSE(oracle.empty());
                    ASSERT_EQ(r.GetDataPointer()[i], oracle.front()) << read;
                    oracle.pop_front();
                    ++read;
                }
                // EndRead learns how much was consumed from how far the data pointer has moved.
                r.MoveDataPointer(static_cast<int32_t>(n));
                ASSERT_EQ(b.EndRead(&r), UMC_OK);
            }
        }
        // Keeps the test from passing because nearly all steps were refused.
        EXPECT_GT(read, 10000u);
        // End of stream: what is left comes out once, then -895.
        MediaData e;
        // The end flag with an empty carrier lifts the minimum: fewer than 300 leftover bytes have
        // to be readable now, though BeginRead held them back before.
        b.EndWrite(&e, 1);
        MediaData r;
        if (!oracle.empty()) {
            ASSERT_EQ(b.BeginRead(&r), UMC_OK);
            r.MoveDataPointer(static_cast<int32_t>(r.GetDataSize()));
            b.EndRead(&r);
        }
        for (int i = 0; i < 4 && b.BeginRead(&r) == UMC_OK; ++i) {
            r.MoveDataPointer(static_cast<int32_t>(r.GetDataSize()));
            b.EndRead(&r);
        }
        EXPECT_EQ(b.BeginRead(&r), UMC_ERR_END_OF_STREAM);
    }
}

TEST(LinearBuffer, EndReadOfMoreThanOfferedIsRefused) {
    LinearBuffer b;
    MediaBufferParams p;
    p.m_prefInputBufferSize = 64;
    p.m_numberOfFrames = 4;
    ASSERT_EQ(b.Init(&p), UMC_OK);
    MediaData w;
    ASSERT_EQ(b.BeginWrite(&w), UMC_OK);
    w.SetDataSize(10);
    ASSERT_EQ(b.EndWrite(&w, 0), UMC_OK);
    MediaData r;
    ASSERT_EQ(b.BeginRead(&r), UMC_OK);
    MediaData fake;
    // Claims 11 bytes from the read position where only 10 were written. The refused call must not
    // consume anything, so the next BeginRead still offers all 10.
    fake.SetBufferPointer(r.GetDataPointer(), 11);
    EXPECT_EQ(b.EndRead(&fake), UMC_ERR_FAILED);
    ASSERT_EQ(b.BeginRead(&r), UMC_OK);
    EXPECT_EQ(r.GetDataSize(), 10u);
}

// A codec that copies its input to its output, 100 bytes a call.
class CopyCodec : public BaseCodec {
public:
    // Appends to the output and consumes from the input. The room is the capacity less the offset
    // of the data and the bytes already there: 4096 with 300 bytes at the start leaves 3796, so up
    // to 100 bytes are copied. Moving the input pointer tells the caller what was used.
    Result GetFrame(MediaData* in, MediaData* out) override {
        if (!in || !out || in->GetDataSize() == 0) return UMC_ERR_NOT_ENOUGH_DATA;
        uint64_t room = out->GetBufferSize() - static_cast<uint64_t>(out->GetDataPointer() - out->GetBufferPointer()) -
                        out->GetDataSize();
        uint64_t n = std::min<uint64_t>({100, in->GetDataSize(), room});
        if (n == 0) return UMC_ERR_NOT_ENOUGH_BUFFER;
        std::memcpy(out->GetDataPointer() + out->GetDataSize(), in->GetDataPointer(), n);
        out->SetDataSize(out->GetDataSize() + n);
        in->MoveDataPointer(static_cast<int32_t>(n));
        return UMC_OK;
    }
    Result GetInfo(BaseCodecParams* info) override {
        info->suggestedInputSize = 256;
        return UMC_OK;
    }
    Result Reset() override { return UMC_OK; }
};

// 3000 bytes go in as four inputs of 700 and one of 200, while the codec handles at most 100 a
// call. The results of GetFrame are not checked; equal bytes at the end show that nothing was
// lost, repeated or left in the buffer.
TEST(DualThreadedCodec, InputOfAnySizeComesThroughTheBuffer) {
    DualThreadedCodec d;
    CopyCodec codec;
    LinearBuffer input;
    MediaBufferParams bp;
    bp.m_prefInputBufferSize = 64;
    bp.m_numberOfFrames = 16;
    BaseCodecParams cp;
    DualThreadedCodecSetup setup;
    setup.bufferParams = &bp;
    setup.inputBuffer = &input;
    setup.codecParams = &cp;
    setup.codec = &codec;
    ASSERT_EQ(d.InitFromParams(&setup), UMC_OK);
    // The codec's suggested input size has replaced the 64 set above, in the caller's own
    // parameters.
    EXPECT_EQ(bp.m_prefInputBufferSize, 256u);
    std::vector<uint8_t> src(3000), got;
    // 13 is odd, so the pattern repeats only after 256 bytes, and a piece moved by 100 bytes would
    // differ.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 13);
    for (size_t pos = 0; pos < src.size(); pos += 700) {
        MediaData in;
        const size_t n = std::min<size_t>(700, src.size() - pos);
        in.SetBufferPointer(src.data() + pos, n);
        in.SetDataSize(n);
        std::vector<uint8_t> outBuf(4096);
        MediaData out;
        out.SetBufferPointer(outBuf.data(), outBuf.size());
        d.GetFrame(&in, &out);
        got.insert(got.end(), out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
    }
    EXPECT_EQ(got, src);
    DualThreadedCodec none;
    // The missing setup is reported ahead of the null arguments.
    EXPECT_EQ(none.GetFrame(nullptr, nullptr), UMC_ERR_NOT_INITIALIZED);
    EXPECT_TRUE(CastTo<DualThreadedCodec>(static_cast<BaseCodec*>(&d)) != nullptr);
}

// A cast gives back the same address for its own type and null for the other type tried here, so
// the result has to be tested before use.
TEST(TypeTests, CastFunctionsOfTheParserClasses) {
    FrameConstructorParams fp;
    MediaBufferParams bp;
    EXPECT_EQ(CastToFrameConstructorParams(&bp), nullptr);
    EXPECT_EQ(CastToFrameConstructorParams(&fp), &fp);
    EXPECT_EQ(CastToMediaBufferParams(&fp), nullptr);
    EXPECT_EQ(CastToMediaBufferParams(&bp), &bp);
    MediaData plain;
    SplMediaData spl;
    EXPECT_EQ(CastToSplMediaData(&plain), nullptr);
    EXPECT_EQ(CastToSplMediaData(static_cast<MediaData*>(&spl)), &spl);
    ProxyReaderParams prp;
    DataReaderParams drp;
    EXPECT_EQ(CastToProxyReaderParams(&drp), nullptr);
    EXPECT_EQ(CastToProxyReaderParams(&prp), &prp);
    LinearBuffer lb;
    EXPECT_TRUE(lb.IsTypeOfName(&MediaReceiver::TypeName));
    EXPECT_TRUE(lb.IsTypeOf(&MediaBuffer::TypeName));
    PesParser pes;
    EXPECT_TRUE(pes.IsTypeOfName(&Mpeg2PesParser::TypeName));
    EXPECT_TRUE(pes.IsTypeOf(&StreamParser::TypeName));
}

}  // namespace

namespace {

using namespace UMC;

// Like Constructor, but with a chosen cut and a track record. The info is declared before fc and
// so outlives it, because Init is given its address.
struct Cutter {
    Cutter(StreamFrameConstructor::Cut cut, uint32_t type) : fc(cut) {
        info.m_type = type;
        AllocateStreamInfo(&info);
        FrameConstructorParams p;
        p.m_pInfo = &info;
        p.m_lBufferSize = 65536;
        p.m_nOfFrames = 1;
        EXPECT_EQ(fc.Init(&p), UMC_OK);
    }
    Result Write(const std::vector<uint8_t>& b, int64_t t, uint32_t frameType = 0) {
        SplMediaData in;
        in.SetBufferPointer(const_cast<uint8_t*>(b.data()), b.size());
        in.SetDataSize(b.size());
        Result r = fc.BeginWrite(&in);
        if (r != UMC_OK) return r;
        std::memcpy(in.GetDataPointer(), b.data(), b.size());
        in.SetDataSize(b.size());
        in.SetTime(t, t);
        in.SetAttributes(frameType, 0);
        in.m_position = position;
        // Advances even if EndWrite then asks for more data, since the bytes have already been
        // copied in.
        position += b.size();
        return fc.EndWrite(&in, 0);
    }
    Mpeg2TrackInfo info;
    StreamFrameConstructor fc;
    uint64_t position = 0;
};

// Builds frames with an MPEG-1 Layer III header for 128000 bit/s at 44100 Hz without padding. The
// length follows from the header: 144 * 128000 / 44100 = 417.96, cut to 417 bytes.
std::vector<uint8_t> Layer3(int frames) {
    std::vector<uint8_t> s;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> f(417, 0);
        f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x90;
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

// Inputs at 0, 20 and 40 ms stay within 50 ms of the frame's first stamp and are gathered. The one
// at 60 ms closes the frame, which holds 3 * 2 * 417 = 2502 bytes and keeps stamp 0. The flush
// then delivers the last input as a frame of its own, stamped 60 ms.
TEST(AudioCutting, InputsWithin50msOfTheFrameAreGathered) {
    Cutter c(StreamFrameConstructor::Cut::AudioByTimeStamps, TRACK_MPEGA);
    const auto two = Layer3(2);
    const int64_t ms = kUnitsPerSecond / 1000;
    EXPECT_EQ(c.Write(two, 0), UMC_ERR_NOT_ENOUGH_DATA);
    EXPECT_EQ(c.Write(two, 20 * ms), UMC_ERR_NOT_ENOUGH_DATA);
    EXPECT_EQ(c.Write(two, 40 * ms), UMC_ERR_NOT_ENOUGH_DATA);
    // 60 ms after the frame's stamp: the frame ends at this input's first byte, in this call.
    EXPECT_EQ(c.Write(two, 60 * ms), UMC_OK);
    SplMediaData out;
    ASSERT_EQ(c.fc.BeginRead(&out), UMC_OK);
    EXPECT_EQ(out.GetDataSize(), 6u * 417);
    EXPECT_EQ(out.GetStartTime(), 0);
    ASSERT_EQ(c.fc.EndRead(&out), UMC_OK);
    EXPECT_EQ(c.fc.EndWrite(nullptr, 1), UMC_OK);
    ASSERT_EQ(c.fc.BeginRead(&out), UMC_OK);
    EXPECT_EQ(out.GetDataSize(), 2u * 417);
    EXPECT_EQ(out.GetStartTime(), 60 * ms);
    ASSERT_EQ(c.fc.EndRead(&out), UMC_OK);
    EXPECT_EQ(c.fc.EndWrite(nullptr, 1), UMC_ERR_END_OF_STREAM);
    EXPECT_EQ(c.fc.BeginRead(&out), UMC_ERR_END_OF_STREAM);
    const AudioFormatInfo* a = c.fc.GetInfo()->Audio();
    EXPECT_EQ(a->sampleRate, 44100u);
    EXPECT_EQ(a->bitRate, 128000u);
    EXPECT_EQ(a->streamType, uint32_t(MPEG1_L3_AUDIO));
}

TEST(VideoCutting, NoPictureStartCodeIsNoSync) {
    Cutter c(StreamFrameConstructor::Cut::H261, TRACK_H261);
    // Bytes of 0xFF hold no run of zero bits, which a picture start code needs. No frame is ever
    // begun, so the flush at the end finds nothing to deliver.
    EXPECT_EQ(c.Write(std::vector<uint8_t>(2000, 0xFF), 0), UMC_ERR_SYNC);
    EXPECT_EQ(c.Write(std::vector<uint8_t>(2000, 0xFF), 1), UMC_ERR_SYNC);
    EXPECT_EQ(c.fc.EndWrite(nullptr, 1), UMC_ERR_END_OF_STREAM);
}

TEST(VideoCutting, ReversePlaybackHandsOutIntraFramesBackwards) {
    VideoFrameConstructor fc;
    FrameConstructorParams p;
    p.m_lBufferSize = 4096;
    p.m_nOfFrames = 1;
    ASSERT_EQ(fc.Init(&p), UMC_OK);
    // The negative rate is set before the first write, so the whole queue is read in reverse mode.
    fc.SetRate(-1.0);
    const uint32_t types[4] = {1, 2, 1, 2};
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> b(100, uint8_t(i));
        SplMediaData in;
        in.SetBufferPointer(b.data(), b.size());
        in.SetDataSize(b.size());
        ASSERT_EQ(fc.BeginWrite(&in), UMC_OK);
        std::memcpy(in.GetDataPointer(), b.data(), b.size());
        in.SetDataSize(b.size());
        in.SetAttributes(types[i], 0);
        in.m_position = 100 * i;
        ASSERT_EQ(fc.EndWrite(&in, 0), UMC_OK);
    }
    MediaData out;
    // Frames 0 and 2 are the ones with type 1. Each EndRead takes its frame out of the queue,
    // which leaves 1 and 3 after this loop.
    for (uint8_t expect : {0, 2}) {
        ASSERT_EQ(fc.BeginRead(&out), UMC_OK);
        EXPECT_EQ(out.GetDataPointer()[0], expect);
        EXPECT_EQ(out.GetFirstAttribute(), 1u);
        ASSERT_EQ(fc.EndRead(&out), UMC_OK);
    }
    // One step back from that I frame: the frame before it.
    ASSERT_EQ(fc.BeginRead(&out), UMC_OK);
    EXPECT_EQ(out.GetDataPointer()[0], 1);
    ASSERT_EQ(fc.EndRead(&out), UMC_OK);
    EXPECT_EQ(fc.BeginRead(&out), UMC_ERR_NOT_ENOUGH_DATA);  // no I frame is left to start from
    // What stays is frame 3, of type 2, which cannot start a read in this direction.
    EXPECT_EQ(fc.FramesQueued(), 1);
}

}  // namespace
