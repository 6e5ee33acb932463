// MixAudioData on decoded 16-bit blocks of one MPEG frame (1152 sample frames): 5.1 to stereo and
// stereo to 5.1. "per_frame" is the time per sample frame; "allocs" counts heap allocations
// per call once the block and the mixer are warm (it must stay 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "filter/mixer.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// operator new above takes its memory from malloc (GCC cannot see that they pair).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr uint32_t kFrames = 1152;

void MixBlock(benchmark::State& state, uint32_t in_mask, uint32_t in_channels, uint32_t out_mask,
              uint32_t out_channels) {
    std::vector<int16_t> pcm(kFrames * in_channels);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 60000 - 30000);
    const size_t in_bytes = pcm.size() * sizeof(int16_t);
    const size_t room = kFrames * (in_channels > out_channels ? in_channels : out_channels) * sizeof(int16_t);

    // The decoder's output block: a buffer with room for the larger layout, refilled per call.
    UMC::AudioData block;
    block.Alloc(room);
    NAXO::ChannelMixer mixer;
    auto refill = [&] {
        std::memcpy(block.GetDataPointer(), pcm.data(), in_bytes);
        block.SetDataSize(in_bytes);
        block.m_info.channels = in_channels;
        block.m_info.channelMask = in_mask;
        block.m_info.bitsPerSample = 16;
        block.m_info.streamType = UMC::PCM_AUDIO;
    };
    refill();
    if (NAXO::MixAudioData(mixer, block, in_mask, out_mask) != S_OK) {
        state.SkipWithError("mix refused");
        return;
    }
    const uint8_t* buffer = block.GetBufferPointer();
    // Counted outside the timed loop, where the benchmark library allocates for itself.
    constexpr int kCountedCalls = 1000;
    const long allocations_before = g_allocations.load();
    for (int n = 0; n < kCountedCalls; ++n) {
        refill();
        NAXO::MixAudioData(mixer, block, in_mask, out_mask);
    }
    const long allocations = g_allocations.load() - allocations_before;
    for (auto _ : state) {
        refill();
        NAXO::MixAudioData(mixer, block, in_mask, out_mask);
        benchmark::DoNotOptimize(block.GetDataPointer());
        benchmark::ClobberMemory();
    }
    if (block.GetBufferPointer() != buffer || block.GetDataSize() != kFrames * out_channels * sizeof(int16_t))
        state.SkipWithError("the block was reallocated or mixed wrongly");
    state.counters["per_frame"] =
        benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs"] = static_cast<double>(allocations) / kCountedCalls;
}

void BM_MixAudioData_51_to_Stereo(benchmark::State& state) { MixBlock(state, 0x3F, 6, 0x3, 2); }
void BM_MixAudioData_Stereo_to_51(benchmark::State& state) { MixBlock(state, 0x3, 2, 0x3F, 6); }
BENCHMARK(BM_MixAudioData_51_to_Stereo);
BENCHMARK(BM_MixAudioData_Stereo_to_51);

// The refill alone, to take out of the figures above.
void BM_RefillOnly(benchmark::State& state) {
    std::vector<int16_t> pcm(kFrames * 6, 1);
    UMC::AudioData block;
    block.Alloc(pcm.size() * sizeof(int16_t));
    for (auto _ : state) {
        std::memcpy(block.GetDataPointer(), pcm.data(), pcm.size() * sizeof(int16_t));
        block.SetDataSize(pcm.size() * sizeof(int16_t));
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] =
        benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefillOnly);

}  // namespace
