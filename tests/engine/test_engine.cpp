// The decoder engine over the real codec: carry-over between samples, block times, LPCM and AES3
// packet headers, bounded memory. Oracles: the same bytes decoded as one buffer, and the codec's
// own conversion of the same payload with an output buffer large enough for all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/engine_helpers.h"

namespace {

constexpr int64_t kNoTime = AudioDecoder::kNoTime;

RecordingDecoder* NewDecoder(const NAXO::StreamFormat& f) {
    auto* d = new RecordingDecoder();
    EXPECT_TRUE(d->Init(&f));
    return d;
}

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& v, size_t n) {
    return std::vector<uint8_t>(v.begin(), v.begin() + std::min(n, v.size()));
}

void ExpectContinuous(const std::vector<RecordedBlock>& blocks, const char* what) {
    for (size_t i = 1; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i].start, blocks[i - 1].stop) << what << " block " << i;
        ASSERT_GE(blocks[i].stop, blocks[i].start) << what << " block " << i;
    }
}

}  // namespace

// A stream cut into two samples at every byte of its first frames gives the bytes, blocks and
// times of the whole buffer; so do random cuts into many small samples.
TEST(EngineCarryOver, SplitAtEveryByteMatchesWholeBuffer) {
    for (const MpegFixture& fx : kMpegFixtures) {
        SCOPED_TRACE(fx.path);
        const std::vector<uint8_t> bytes = Prefix(ReadFixture(fx.path), 4000);
        ASSERT_GT(bytes.size(), 1000u);
        const NAXO::StreamFormat f = MpegFormat(fx.layer, fx.version, fx.rate, fx.channels);
        std::unique_ptr<RecordingDecoder> whole(NewDecoder(f));
        FeedSplit(*whole, bytes, {}, 0);
        ASSERT_GT(whole->blocks.size(), 3u);
        ExpectContinuous(whole->blocks, "whole");
        const size_t limit = std::min<size_t>(bytes.size() - 1, 1800);
        // One engine, reset between runs (a reset forgets all stream history).
        std::unique_ptr<RecordingDecoder> d(NewDecoder(f));
        for (size_t k = 1; k <= limit; ++k) {
            d->Reset();
            d->pcm.clear();
            d->blocks.clear();
            FeedSplit(*d, bytes, {k}, 0);
            ASSERT_EQ(d->pcm, whole->pcm) << "cut at " << k;
            ASSERT_EQ(d->blocks.size(), whole->blocks.size()) << "cut at " << k;
            for (size_t i = 0; i < d->blocks.size(); ++i)
                ASSERT_EQ(d->blocks[i].stop, whole->blocks[i].stop) << "cut at " << k << " block " << i;
        }
        std::mt19937 rng(7);
        for (int run = 0; run < 20; ++run) {
            std::vector<size_t> cuts;
            for (size_t pos = 0;;) {
                pos += std::uniform_int_distribution<size_t>(1, 300)(rng);
                if (pos >= bytes.size())
                    break;
                cuts.push_back(pos);
            }
            d->Reset();
            d->pcm.clear();
            d->blocks.clear();
            FeedSplit(*d, bytes, cuts, 0);
            ASSERT_EQ(d->pcm, whole->pcm) << "run " << run;
            ExpectContinuous(d->blocks, "random cuts");
        }
    }
}

// Block times: the first block of a sample starts at the sample's time, the rest follow the
// codec's clock; a time before the last block's end is clamped to it; carried bytes keep the
// time of the sample they came with until a block uses it.
TEST(EngineTimes, FollowSampleTimesAndNeverRunBackwards) {
    const MpegFixture& fx = kMpegFixtures[2];  // Layer II, 44.1 kHz, 1152 samples per frame
    const std::vector<uint8_t> bytes = ReadFixture(fx.path);
    const int64_t d = 1152LL * 10000000 / 44100;
    const NAXO::StreamFormat f = MpegFormat(fx.layer, fx.version, fx.rate, fx.channels);
    std::unique_ptr<RecordingDecoder> whole(NewDecoder(f));
    FeedSplit(*whole, bytes, {}, 0);
    ASSERT_GE(whole->blocks.size(), 6u);
    // Frame boundaries from the whole decode: frame i ends where block i's bytes end in the input.
    const size_t frame = bytes.size() / whole->blocks.size();  // constant-rate stream: about one frame

    struct Case {
        const char* name;
        std::vector<std::pair<size_t, int64_t>> samples;  // (end offset, start time)
        std::vector<int64_t> starts;                      // expected start of the first blocks
    };
    const int64_t T = 50'000'000;
    const std::vector<Case> cases = {
        // Several frames in one sample: only the first takes the sample's time.
        {"one sample", {{bytes.size(), T}}, {T, T + d, T + 2 * d}},
        // A second sample stamped before the last block's end starts at that end.
        {"earlier time clamped", {{frame * 2 + frame / 2, T}, {bytes.size(), T - 10 * d}}, {T, T + d, T + 2 * d}},
        // A later time is taken over by the first block decoded from the new sample.
        {"gap kept", {{frame * 2 + frame / 2, T}, {bytes.size(), T + 100 * d}}, {T, T + d, T + 100 * d}},
        // A sample too short for a block lends its time to the carried bytes.
        {"carried time", {{frame / 3, T}, {bytes.size(), T + 1000 * d}}, {T, T + d}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RecordingDecoder> dec(NewDecoder(f));
        size_t pos = 0;
        for (auto [end, start] : c.samples) {
            dec->Decode(bytes.data() + pos, static_cast<uint32_t>(end - pos), start, kNoTime, true);
            pos = end;
        }
        ASSERT_GE(dec->blocks.size(), c.starts.size());
        for (size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_EQ(dec->blocks[i].start, c.starts[i]) << "block " << i;
        for (size_t i = 1; i < dec->blocks.size(); ++i)
            ASSERT_GE(dec->blocks[i].start, dec->blocks[i - 1].stop) << "block " << i;
        EXPECT_EQ(dec->pcm, whole->pcm);
    }
}

// After a seek a splitter starts the segment a few frames early, with negative times: nothing
// before time 0 is delivered, the block across 0 loses the samples before it, and what comes out
// is the whole stream's decode from the sample at time 0 on, with times from 0 that never run
// backwards. A stream from 0 and one without times are unchanged.
TEST(EnginePreroll, NothingBeforeTimeZeroIsDelivered) {
    for (const MpegFixture& fx : kMpegFixtures) {
        SCOPED_TRACE(fx.path);
        const std::vector<uint8_t> bytes = Prefix(ReadFixture(fx.path), 12000);
        const NAXO::StreamFormat f = MpegFormat(fx.layer, fx.version, fx.rate, fx.channels);
        std::unique_ptr<RecordingDecoder> whole(NewDecoder(f));
        FeedSplit(*whole, bytes, {}, 0);
        ASSERT_GT(whole->blocks.size(), 6u);
        const std::vector<int16_t> all = whole->Pcm16();
        const size_t frame = whole->blocks[0].size / (2 * fx.channels);  // samples per channel
        std::unique_ptr<RecordingDecoder> untimed(NewDecoder(f));
        FeedSplit(*untimed, bytes, {}, kNoTime);
        EXPECT_EQ(untimed->pcm, whole->pcm) << "no times";
        ASSERT_EQ(untimed->blocks.size(), whole->blocks.size());

        // Preroll in sample frames: none, one sample, within the first frame, across a frame,
        // whole frames (the last early block ends at 0), and cut into many samples.
        struct Case {
            size_t early;
            bool split;
        };
        const Case cases[] = {{0, false},         {1, false},         {frame / 3, false},     {frame + 301, false},
                              {3 * frame, false}, {5 * frame / 2 + 7, true}, {4 * frame + 1, true}};
        for (const Case& c : cases) {
            SCOPED_TRACE("preroll " + std::to_string(c.early) + (c.split ? " split" : ""));
            const int64_t start = -std::llround(double(c.early) * 1e7 / fx.rate);
            std::unique_ptr<RecordingDecoder> d(NewDecoder(f));
            std::vector<size_t> cuts;
            if (c.split)
                for (size_t pos = 97; pos < bytes.size(); pos += 389)
                    cuts.push_back(pos);
            FeedSplit(*d, bytes, cuts, start);
            ASSERT_FALSE(d->blocks.empty());
            EXPECT_EQ(d->blocks[0].start, 0);
            for (const RecordedBlock& b : d->blocks)
                ASSERT_GT(b.stop, b.start);
            ExpectContinuous(d->blocks, "preroll");
            // The first block delivered is the one across 0 (or the first after it) and ends
            // where the codec's clock has it.
            const std::vector<int16_t> got = d->Pcm16();
            const size_t from = c.early * fx.channels;
            ASSERT_EQ(got.size(), all.size() - from);
            int off = 0;
            for (size_t i = 0; i < got.size(); ++i)
                off += std::abs(int(got[i]) - int(all[from + i])) > 1;
            EXPECT_EQ(off, 0) << "samples that differ from the whole decode from time 0 on";
            // Blocks from the one across 0 on: their count and stop times.
            const size_t kept = whole->blocks.size() - c.early / frame;
            ASSERT_EQ(d->blocks.size(), kept);
            EXPECT_NEAR(double(d->blocks.back().stop), double(whole->blocks.back().stop + start), double(kept));
        }
    }
}

// Integer LPCM larger than the output buffer: converted in pieces that each fit, nothing lost,
// the bytes the codec converts of the whole payload at once; times continuous.
TEST(EngineLpcm, LargeSamplesConvertInPiecesWithNothingLost) {
    struct Case {
        uint32_t kind, rate, channels, bits;
    };
    for (const Case& c : {Case{NAXO::kStreamLpcm, 48000, 2, 16}, Case{NAXO::kStreamLpcm, 96000, 6, 24},
                          Case{NAXO::kStreamLpcm, 192000, 8, 32}, Case{NAXO::kStreamLpcmFloat, 48000, 2, 32}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bits << " bits");
        const uint32_t ms10 = c.rate / 100 * c.channels * c.bits / 8;
        // 1.03 s in one sample, then 20 ms: a remainder under 10 ms waits for the next sample.
        std::vector<uint8_t> payload = RandomBytes(ms10 * 105, c.rate + c.bits);
        const uint32_t type = c.kind == NAXO::kStreamLpcmFloat ? UMC::LPCM_FLOAT_AUDIO : UMC::LPCM_AUDIO;
        const std::vector<uint8_t> expect = CodecConvert(payload, type, c.rate, c.channels, c.bits);
        ASSERT_GT(expect.size(), 2u * AudioDecoder::kOutputBufferSize);
        std::unique_ptr<RecordingDecoder> d(NewDecoder(PackedFormat(c.kind, c.rate, c.channels, c.bits)));
        const uint32_t first = ms10 * 103;
        EXPECT_TRUE(d->Decode(payload.data(), first, 0, kNoTime, true));
        EXPECT_LT(d->StoredSize(), static_cast<int32_t>(ms10));
        EXPECT_TRUE(d->Decode(payload.data() + first, ms10 * 2, kNoTime, kNoTime, false));
        EXPECT_EQ(d->pcm, expect);
        EXPECT_GT(d->blocks.size(), 2u);
        for (const RecordedBlock& b : d->blocks) {
            EXPECT_LE(b.size, AudioDecoder::kOutputBufferSize);
            EXPECT_EQ(b.bits, c.bits);
            EXPECT_EQ(b.channels, c.channels);
        }
        ExpectContinuous(d->blocks, "lpcm");
        EXPECT_EQ(d->blocks.back().stop, 10'500'000);
        EXPECT_EQ(d->StoredSize(), 0);
    }
}

// 16-bit integer LPCM against the closed form: big-endian samples become little-endian.
TEST(EngineLpcm, SixteenBitIsByteSwapped) {
    const std::vector<uint8_t> payload = RandomBytes(48 * 4 * 20, 3);  // 20 ms, 48 kHz stereo
    std::unique_ptr<RecordingDecoder> d(NewDecoder(PackedFormat(NAXO::kStreamLpcm, 48000, 2, 16)));
    std::vector<uint8_t> copy = payload;
    d->Decode(copy.data(), static_cast<uint32_t>(copy.size()), 0, kNoTime, false);
    ASSERT_EQ(d->pcm.size(), payload.size());
    for (size_t i = 0; i < payload.size(); i += 2) {
        ASSERT_EQ(d->pcm[i], payload[i + 1]) << i;
        ASSERT_EQ(d->pcm[i + 1], payload[i]) << i;
    }
}

// Depth unknown from the media type: the first sync point's packet header gives it (byte 4, bits
// 7..6), its 6 bytes are skipped, later packets pass whole. A sync-point packet shorter than its
// header is read nowhere past its end and leaves the depth unknown.
TEST(EngineLpcm, DepthFromPacketHeader) {
    const std::vector<uint8_t> payload = RandomBytes(48 * 2 * 3 * 30, 5);  // 30 ms at 24 bits, 45 ms at 16
    struct Case {
        uint8_t byte4;
        uint32_t bits;
    };
    for (const Case& c : {Case{0x80, 24}, Case{0x00, 16}, Case{0xC0, 16}, Case{0xBF, 24}}) {
        SCOPED_TRACE(::testing::Message() << "byte 4 = " << int(c.byte4));
        const std::vector<uint8_t> expect = CodecConvert(payload, UMC::LPCM_AUDIO, 48000, 2, c.bits);
        ASSERT_EQ(expect.size(), payload.size());
        std::unique_ptr<RecordingDecoder> d(NewDecoder(PackedFormat(NAXO::kStreamLpcm, 48000, 2, 0)));
        // Short sync-point packets first: each in a buffer of exactly its size.
        for (uint32_t n = 0; n < MpaDecoder::kLpcmHeaderSize; ++n) {
            std::vector<uint8_t> shortPacket(n, c.byte4);
            EXPECT_TRUE(d->Decode(n ? shortPacket.data() : nullptr, n, 0, kNoTime, true));
        }
        EXPECT_TRUE(d->blocks.empty());
        EXPECT_EQ(d->Params().inputInfo.bitsPerSample, 0u);
        std::vector<uint8_t> packet = {0xA0, 0x01, 0x00, 0x00, c.byte4, 0x80};
        packet.insert(packet.end(), payload.begin(), payload.end());
        d->Decode(packet.data(), static_cast<uint32_t>(packet.size()), 0, kNoTime, true);
        EXPECT_EQ(d->Params().inputInfo.bitsPerSample, c.bits);
        ASSERT_FALSE(d->blocks.empty());
        EXPECT_EQ(d->blocks[0].bits, c.bits);
        EXPECT_EQ(d->pcm, expect);
        // A later sync point is not read as a header: all its bytes are samples.
        std::vector<uint8_t> more = payload;
        d->Decode(more.data(), static_cast<uint32_t>(more.size()), kNoTime, kNoTime, true);
        EXPECT_EQ(std::vector<uint8_t>(d->pcm.begin() + expect.size(), d->pcm.end()), expect);
        ExpectContinuous(d->blocks, "lpcm");
    }
}

namespace {

// AES3 packets of the given payload lengths (4-byte header, length big-endian in the first two).
std::vector<uint8_t> Aes3Packets(const std::vector<uint8_t>& payload, const std::vector<size_t>& lengths) {
    std::vector<uint8_t> out;
    size_t pos = 0;
    for (size_t i = 0; pos < payload.size(); ++i) {
        const size_t n = std::min(lengths[i % lengths.size()], payload.size() - pos);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(0x5A);
        out.push_back(0xA5);
        out.insert(out.end(), payload.begin() + pos, payload.begin() + pos + n);
        pos += n;
    }
    return out;
}

}  // namespace

// AES3: the headers come off wherever the sample boundaries fall (inside a header too), and the
// PCM is the codec's own conversion of the bare payload.
TEST(EngineAes3, PacketsSplitAnywhereGiveTheCodecsConversion) {
    const uint32_t unit = 2 * 48000 * 5 * 10 / 2 / 1000;  // 10 ms of 48 kHz stereo 16-bit pairs: 2400 bytes
    const std::vector<uint8_t> payload = RandomBytes(unit * 30, 11);
    const std::vector<uint8_t> expect = CodecConvert(payload, UMC::AES3_AUDIO, 48000, 2, 16);
    ASSERT_EQ(expect.size(), payload.size() / 5 * 4);
    const std::vector<uint8_t> stream = Aes3Packets(payload, {1920, 7, 2400, 0, 3333});
    std::mt19937 rng(5);
    for (int run = 0; run < 30; ++run) {
        std::unique_ptr<RecordingDecoder> d(NewDecoder(PackedFormat(NAXO::kStreamAes3, 48000, 2, 16)));
        size_t pos = 0;
        bool first = true;
        while (pos < stream.size()) {
            const size_t n = std::min<size_t>(stream.size() - pos,
                                               run == 0 ? 1 : std::uniform_int_distribution<size_t>(1, 9000)(rng));
            // Only the first sample is a sync point: later ones may start anywhere in a packet.
            d->Decode(stream.data() + pos, static_cast<uint32_t>(n), first ? 0 : kNoTime, kNoTime, first);
            first = false;
            pos += n;
        }
        ASSERT_EQ(d->pcm, expect) << "run " << run;
        for (const RecordedBlock& b : d->blocks)
            ASSERT_EQ(b.bits, 16u);
        ExpectContinuous(d->blocks, "aes3");
        EXPECT_EQ(d->blocks.back().stop, 3'000'000);
    }
}

// A sync point starts a new packet: the rest of an unfinished one is not taken for payload.
TEST(EngineAes3, SyncPointStartsANewPacket) {
    Aes3PayloadBuffer b;
    const std::vector<uint8_t> a = {0x00, 0x08, 0, 0, 1, 2, 3};  // 8 announced, 3 given
    b.Append(a.data(), static_cast<uint32_t>(a.size()), true);
    EXPECT_EQ(b.Payload(), (std::vector<uint8_t>{1, 2, 3}));
    const std::vector<uint8_t> next = {0x00, 0x02, 0, 0, 9, 9, 0x00};  // a new packet, then half a header
    b.Append(next.data(), static_cast<uint32_t>(next.size()), true);
    EXPECT_EQ(b.Payload(), (std::vector<uint8_t>{9, 9}));
    const std::vector<uint8_t> tail = {0x01, 0, 0, 7};  // the header's rest, then its payload byte
    b.Append(tail.data(), static_cast<uint32_t>(tail.size()), false);
    EXPECT_EQ(b.Payload(), (std::vector<uint8_t>{7}));
    std::vector<uint8_t> copy;
    b.GetPayload(copy);
    EXPECT_EQ(copy, b.Payload());
}

// Memory stays bounded: a codec that consumes nothing (its initialisation failed) and a stream of
// bytes without any frame, fed in large and small samples; a real stream after the junk still
// decodes as it does alone.
TEST(EngineBounds, UndecodableBytesDoNotGrowMemory) {
    {
        RecordingDecoder d;
        NAXO::StreamFormat bad = PackedFormat(9, 48000, 2, 16);  // unknown kind: codec left uninitialised
        EXPECT_FALSE(d.Init(&bad));
        std::vector<uint8_t> junk(64 * 1024, 0x55);
        for (int i = 0; i < 64; ++i)
            d.Decode(junk.data(), static_cast<uint32_t>(junk.size()), i, kNoTime, true);
        EXPECT_LE(d.CarryCapacity(), AudioDecoder::kMaxBuffered);
        EXPECT_LE(d.StoredSize(), static_cast<int32_t>(AudioDecoder::kMaxCarry));
        EXPECT_TRUE(d.blocks.empty());
    }
    const MpegFixture& fx = kMpegFixtures[4];
    const std::vector<uint8_t> bytes = ReadFixture(fx.path);
    const NAXO::StreamFormat f = MpegFormat(fx.layer, fx.version, fx.rate, fx.channels);
    std::unique_ptr<RecordingDecoder> alone(NewDecoder(f));
    FeedSplit(*alone, bytes, {});
    for (size_t sample : {size_t(8) << 20, size_t(1000)}) {
        SCOPED_TRACE(sample);
        std::unique_ptr<RecordingDecoder> d(NewDecoder(f));
        std::vector<uint8_t> junk(sample, 0);
        for (size_t total = 0; total < (size_t(8) << 20); total += sample)
            EXPECT_TRUE(d->Decode(junk.data(), static_cast<uint32_t>(junk.size()), kNoTime, kNoTime, true));
        EXPECT_LE(d->CarryCapacity(), AudioDecoder::kMaxBuffered);
        EXPECT_TRUE(d->blocks.empty());
        FeedSplit(*d, bytes, {});
        EXPECT_EQ(d->pcm, alone->pcm);
    }
    // A large sample of real LPCM is decoded in rounds, all of it.
    std::unique_ptr<RecordingDecoder> d(NewDecoder(PackedFormat(NAXO::kStreamLpcm, 48000, 2, 16)));
    std::vector<uint8_t> lpcm = RandomBytes(192000 * 10, 9);  // 10 s
    d->Decode(lpcm.data(), static_cast<uint32_t>(lpcm.size()), 0, kNoTime, false);
    EXPECT_EQ(d->pcm.size(), lpcm.size());
    EXPECT_LE(d->CarryCapacity(), AudioDecoder::kMaxBuffered);
    ExpectContinuous(d->blocks, "rounds");
    EXPECT_EQ(d->blocks.back().stop, 100'000'000);
}

// A fatal codec status drops every undecoded byte and makes Decode report it; a size-0 call with
// nothing carried does not reach the codec.
TEST(EngineStatus, FatalStatusDropsBufferedBytes) {
    std::unique_ptr<RecordingDecoder> d(NewDecoder(PackedFormat(NAXO::kStreamLpcm, 48000, 2, 20)));
    std::vector<uint8_t> bytes(4000, 1);
    EXPECT_FALSE(d->Decode(bytes.data(), 1000, 0, kNoTime, false));
    EXPECT_EQ(d->StoredSize(), 0);
    EXPECT_TRUE(d->Decode(nullptr, 0, 0, kNoTime, false));
    // Too little for a block is kept with its time, then dropped by a reset.
    std::unique_ptr<RecordingDecoder> m(NewDecoder(MpegFormat(2, 1, 44100, 2)));
    const std::vector<uint8_t> l2 = ReadFixture(kMpegFixtures[2].path);
    m->Decode(l2.data(), 100, 1234, kNoTime, true);
    EXPECT_EQ(m->StoredSize(), 100);
    EXPECT_EQ(m->StoredTime(), 1234);
    m->Reset();
    EXPECT_EQ(m->StoredSize(), 0);
    EXPECT_EQ(m->StoredTime(), kNoTime);
    EXPECT_EQ(m->LastStopTime(), 0);
    EXPECT_TRUE(m->ApplyCodecParams());
}

// Init: every kind configures the codec's stream type; an unknown kind and a null record fail.
TEST(EngineInit, StreamTypeFromTheRecord) {
    struct Case {
        NAXO::StreamFormat f;
        uint32_t type;
    };
    const Case cases[] = {
        {MpegFormat(1, 1, 48000, 2), UMC::MPEG1_L1_AUDIO},  {MpegFormat(2, 1, 44100, 2), UMC::MPEG1_L2_AUDIO},
        {MpegFormat(3, 1, 32000, 2), UMC::MPEG1_L3_AUDIO},  {MpegFormat(3, 1, 22050, 2), UMC::MPEG2_L3_AUDIO},
        {MpegFormat(2, 1, 48000, 6), UMC::MPEG2_L2_AUDIO},  {MpegFormat(1, 2, 24000, 1), UMC::MPEG2_L1_AUDIO},
        {PackedFormat(NAXO::kStreamAes3, 48000, 2, 24), UMC::AES3_AUDIO},
        {PackedFormat(NAXO::kStreamLpcm, 48000, 2, 24), UMC::LPCM_AUDIO},
        {PackedFormat(NAXO::kStreamLpcmFloat, 48000, 2, 32), UMC::LPCM_FLOAT_AUDIO},
    };
    for (const Case& c : cases) {
        MpaDecoder d;
        ASSERT_TRUE(d.Init(&c.f));
        EXPECT_EQ(d.Params().inputInfo.streamType, c.type);
        EXPECT_EQ(d.Params().outputInfo.bitsPerSample, c.f.kind == NAXO::kStreamMpegAudio ? 16u : c.f.output_bits);
        EXPECT_EQ(d.Params().outputInfo.streamType,
                  c.f.kind == NAXO::kStreamLpcmFloat ? UMC::LPCM_FLOAT_AUDIO : UMC::PCM_AUDIO);
    }
    MpaDecoder d;
    EXPECT_FALSE(d.Init(nullptr));
}

// The callback constructor: blocks come back in seconds, a missing time as -1.
TEST(EngineCallback, DeliversSeconds) {
    struct Got {
        std::vector<double> starts, stops;
        uint64_t bytes = 0;
    } got;
    auto cb = [](MpaDecodedBlock* b, void* ctx) {
        auto* g = static_cast<Got*>(ctx);
        g->starts.push_back(b->start);
        g->stops.push_back(b->stop);
        g->bytes += b->size;
    };
    MpaDecoder d(cb, &got);
    const NAXO::StreamFormat f = PackedFormat(NAXO::kStreamLpcm, 48000, 2, 16);
    ASSERT_TRUE(d.Init(&f));
    std::vector<uint8_t> lpcm(192 * 20, 0);  // 20 ms
    d.Decode(lpcm.data(), static_cast<uint32_t>(lpcm.size()), 10'000'000, kNoTime, false);
    ASSERT_EQ(got.starts.size(), 1u);
    EXPECT_DOUBLE_EQ(got.starts[0], 1.0);
    EXPECT_DOUBLE_EQ(got.stops[0], 1.02);
    EXPECT_EQ(got.bytes, lpcm.size());
    AudioOutputBlock none{lpcm.data(), 4, 48000, 2, 3, 16, kNoTime, kNoTime};
    d.CallbackDeliver(&none);
    EXPECT_DOUBLE_EQ(got.starts.back(), -1.0);
    EXPECT_DOUBLE_EQ(got.stops.back(), -1.0);
}
