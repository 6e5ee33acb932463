// The codec's other paths: Layer II with the multichannel extension (3/2 and LFE, from the test-side
// writer) in six-channel sample frames per second, and LPCM and AES3 payload conversion in input
// bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "support/mc_writer.h"
#include "tools/decode_stream.h"
#include "umc/umc_mp3_decoder.h"

namespace {

// 200 frames of 3/2 + LFE (48 kHz, 384 kbit/s, table A): 4.8 s of six-channel audio.
const std::vector<uint8_t>& McStream() {
    // Built on the first call and kept, so the timed loops never pay for it. The fixed seed makes
    // the same frames in every run.
    static const std::vector<uint8_t> bytes = [] {
        const testsupport::L2AllocTable table = testsupport::LoadLayer2AllocTable("A");
        std::mt19937 rng(27);
        std::vector<uint8_t> out;
        for (int i = 0; i < 200; ++i) {
            testsupport::McFrame f = testsupport::RandomMcFrame(testsupport::McRandom{}, table, 1, 14, rng);
            const std::vector<uint8_t> frame = testsupport::WriteMcFrame(f, table).bytes;
            out.insert(out.end(), frame.begin(), frame.end());
        }
        return out;
    }();
    return bytes;
}

void BM_Multichannel_3_2_Lfe(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = McStream();
    uint64_t frames = 0, channels = 0;
    for (auto _ : state) {
        auto sink = [&](const UMC::AudioData& b) {
            channels = b.m_info.channels;
            // A sample frame takes 2 bytes per channel, so 12 bytes for six channels. The lower
            // limit of 1 avoids a division by zero if a block reports no channels.
            frames += b.GetDataSize() / (2 * std::max<uint32_t>(b.m_info.channels, 1));
            benchmark::DoNotOptimize(b.GetDataPointer()[0]);
            return true;
        };
        naxo_tools::DecodeStats stats;
        if (!naxo_tools::DecodeMemory(bytes.data(), bytes.size(), sink, &stats)) {
            state.SkipWithError("the codec refused the multichannel stream");
            return;
        }
    }
    // Holds the channel count of the last block, or 0 if no block came. Without this check, a
    // decoder that ignored the extension and gave only stereo would still report a plausible rate.
    if (channels != 6) {
        state.SkipWithError("the multichannel stream did not decode to six channels");
        return;
    }
    state.counters["sample_frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Multichannel_3_2_Lfe)->Unit(benchmark::kMillisecond);

// One second of payload converted block by block; args: stream type, channels, bits.
void BM_Payload(benchmark::State& state) {
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    const uint32_t channels = static_cast<uint32_t>(state.range(1));
    const uint32_t bits = static_cast<uint32_t>(state.range(2));
    UMC::MP3Decoder codec;
    UMC::MP3DecoderParams params;
    params.inputInfo.streamType = type;
    params.inputInfo.channels = channels;
    params.inputInfo.sampleRate = 48000;
    params.inputInfo.bitsPerSample = bits;
    // Input and output depth are equal, so the figures cover unpacking of the payload and not a
    // change of sample depth.
    params.outputInfo.bitsPerSample = bits;
    if (codec.Init(&params) != UMC::UMC_OK) {
        state.SkipWithError("Init refused the payload kind");
        return;
    }
    // LPCM: samples of bits/8 bytes; AES3: groups of two samples in 2 x bits + 8 bits.
    const size_t perSecond = type == UMC::AES3_AUDIO ? size_t(48000) * (channels / 2) * (2 * bits + 8) / 8
                                                     : size_t(48000) * channels * bits / 8;
    // The sizes for the registered arguments are 192000 and 864000 bytes for LPCM and 240000 and
    // 336000 for AES3. A 16-bit AES3 pair takes 40 bits and a 24-bit pair 56, so the buffer holds
    // whole groups.
    std::vector<uint8_t> in(perSecond);
    std::mt19937 rng(3);
    for (uint8_t& b : in)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> out(65536);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Wrapped anew in each pass because GetFrame uses up the data; the bytes themselves stay
        // the same.
        UMC::MediaData data;
        data.SetBufferPointer(in.data(), in.size());
        data.SetDataSize(in.size());
        while (data.GetDataSize() > 0) {
            UMC::AudioData block;
            block.SetBufferPointer(out.data(), out.size());
            const size_t before = data.GetDataSize();
            // Any status other than OK ends the pass, including one for a remainder the codec will
            // not convert.
            if (codec.GetFrame(&data, &block) != UMC::UMC_OK)
                break;
            // Counts only the input actually consumed, so a remainder left by the break above does
            // not raise the rate.
            bytes += before - data.GetDataSize();
            benchmark::DoNotOptimize(out[0]);
        }
    }
    if (bytes == 0) {
        state.SkipWithError("nothing was converted");
        return;
    }
    state.counters["bytes_per_s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsRate);
}
// The order of the names and arguments must match the range(0), range(1) and range(2) reads in
// BM_Payload.
BENCHMARK(BM_Payload)
    ->ArgNames({"type", "ch", "bits"})
    ->Args({UMC::LPCM_AUDIO, 2, 16})
    ->Args({UMC::LPCM_AUDIO, 6, 24})
    ->Args({UMC::AES3_AUDIO, 2, 16})
    ->Args({UMC::AES3_AUDIO, 2, 24})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
