// Memory of a long decode: the codec's blocks (through a counting allocator) and every C++ heap
// allocation of the process (through a counting operator new) peak no higher for a stream ten
// times as long, and GetFrame allocates nothing at all. In its own executable, since it replaces
// the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "support/frames.h"
#include "umc/umc_mp3_decoder.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#define NAXO_HAVE_MALLINFO 1
#endif

namespace {

std::atomic<int64_t> g_live{0}, g_peak{0}, g_count{0};

void* Counted(size_t n) {
    // The size rides in front of the block so that delete can take it off again.
    void* p = std::malloc(n + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    const int64_t live = g_live += static_cast<int64_t>(n);
    ++g_count;
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + 16;
}

void Uncounted(void* q) {
    if (!q)
        return;
    void* p = static_cast<char*>(q) - 16;
    g_live -= static_cast<int64_t>(*static_cast<size_t*>(p));
    std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Counted(n); }
void* operator new[](size_t n) { return Counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return Counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return Counted(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Uncounted(p); }

namespace {

// The codec's memory: every block it asks its allocator for.
class CountingAllocator : public UMC::DefaultMemoryAllocator {
public:
    UMC::Result Alloc(uint32_t* id, uint64_t size, uint32_t flags, int32_t alignment) override {
        const UMC::Result r = UMC::DefaultMemoryAllocator::Alloc(id, size, flags, alignment);
        if (r == UMC::UMC_OK) {
            sizes_[*id] = size;
            live_ += size;
            peak_ = std::max(peak_, live_);
            ++allocs_;
        }
        return r;
    }
    UMC::Result Free(uint32_t id) override {
        auto it = sizes_.find(id);
        if (it != sizes_.end()) {
            live_ -= it->second;
            sizes_.erase(it);
        }
        return UMC::DefaultMemoryAllocator::Free(id);
    }
    uint64_t live_ = 0, peak_ = 0, allocs_ = 0;

private:
    std::map<uint32_t, uint64_t> sizes_;
};

// The codec takes an outside allocator only when it is attached already.
class AttachedDecoder : public UMC::MP3Decoder {
public:
    explicit AttachedDecoder(UMC::MemoryAllocator* a) {
        m_memoryAllocator = a;
        m_ownsAllocator = 0;
    }
};

struct Figures {
    size_t frames = 0;
    uint64_t codecPeak = 0;       // bytes the codec holds from its allocator, at most
    int64_t heapPeak = 0;         // C++ heap of the whole process during the decode, at most
    int64_t allocsInGetFrame = 0; // operator new calls inside GetFrame
    int64_t mallocGrowth = 0;     // C heap in use after the last frame minus after the first
};

// Decodes `copies` copies of a stream in pieces of 4096 bytes through one codec, the way the
// decoder engine keeps a remainder between pieces.
Figures DecodeLong(const std::vector<uint8_t>& stream, int copies) {
    Figures fig;
    CountingAllocator alloc;
    alloc.Init();
    {
        AttachedDecoder codec(&alloc);
        UMC::MP3DecoderParams params;
        params.memoryAllocator = &alloc;
        EXPECT_EQ(codec.Init(&params), UMC::UMC_OK);
        EXPECT_EQ(codec.Reset(), UMC::UMC_OK);
        std::vector<uint8_t> pending, out(65536);
        pending.reserve(8192);
        const int64_t heapBase = g_live.load();
        g_peak = heapBase;
#ifdef NAXO_HAVE_MALLINFO
        int64_t mallocAfterFirst = -1;
#endif
        size_t pos = 0;
        bool flushed = false;
        const size_t total = stream.size() * copies;
        for (;;) {
            if (pos < total) {
                const size_t want = std::min<size_t>(4096, total - pos);
                for (size_t i = 0; i < want; ++i)
                    pending.push_back(stream[(pos + i) % stream.size()]);
                pos += want;
            } else if (!flushed) {
                pending.insert(pending.end(), {0xFF, 0xFF, 0xFF});
                flushed = true;
            } else {
                break;
            }
            UMC::MediaData in;
            in.SetBufferPointer(pending.data(), pending.size());
            in.SetDataSize(pending.size());
            while (in.GetDataSize() > 0) {
                UMC::AudioData block;
                block.SetBufferPointer(out.data(), out.size());
                const uint64_t before = in.GetDataSize();
                const int64_t calls = g_count.load();
                const UMC::Result r = codec.GetFrame(&in, &block);
                fig.allocsInGetFrame += g_count.load() - calls;
                if (r == UMC::UMC_OK) {
                    ++fig.frames;
#ifdef NAXO_HAVE_MALLINFO
                    const int64_t used = static_cast<int64_t>(mallinfo2().uordblks);
                    if (mallocAfterFirst < 0)
                        mallocAfterFirst = used;
                    fig.mallocGrowth = used - mallocAfterFirst;
#endif
                }
                if (in.GetDataSize() == before)
                    break;
            }
            pending.erase(pending.begin(), pending.end() - static_cast<long>(in.GetDataSize()));
        }
        fig.heapPeak = g_peak.load() - heapBase;
        fig.codecPeak = alloc.peak_;
        codec.Close();
    }
    alloc.Close();
    return fig;
}

class LongStream : public ::testing::TestWithParam<const char*> {};

TEST_P(LongStream, PeakMemoryDoesNotGrowWithTheLength) {
    const std::vector<uint8_t> s =
        testsupport::ReadSourceFile(std::string("tests/robustness/fixtures/") + GetParam());
    ASSERT_FALSE(s.empty());
    const Figures shortRun = DecodeLong(s, 3);
    const Figures longRun = DecodeLong(s, 30);
    EXPECT_GT(longRun.frames, 9 * shortRun.frames);
    EXPECT_EQ(shortRun.allocsInGetFrame, 0);
    EXPECT_EQ(longRun.allocsInGetFrame, 0);
    EXPECT_EQ(longRun.codecPeak, shortRun.codecPeak);
    EXPECT_EQ(longRun.heapPeak, shortRun.heapPeak);
    EXPECT_EQ(longRun.mallocGrowth, 0);
    std::printf("[ memory   ] %s: %zu frames: codec %llu bytes, heap peak %lld; %zu frames: codec %llu bytes, "
                "heap peak %lld; C heap growth over the long run %lld bytes\n",
                GetParam(), shortRun.frames, static_cast<unsigned long long>(shortRun.codecPeak),
                static_cast<long long>(shortRun.heapPeak), longRun.frames,
                static_cast<unsigned long long>(longRun.codecPeak), static_cast<long long>(longRun.heapPeak),
                static_cast<long long>(longRun.mallocGrowth));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LongStream,
                         ::testing::Values("l1_v1_44k_stereo_crc.mp1", "l2_v1_48k_joint_crc.mp2",
                                           "l3_v1_44k_joint.mp3", "l3_v25_11k_joint.mp3"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string n = p.param;
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
