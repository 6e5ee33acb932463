// The hand-over between the application thread and the streaming thread, with two threads: the
// taker sees whole records only (never a mixture of two posts), the newest post wins, and a post
// is taken once. Run under ThreadSanitizer in the tsan tree.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/dshow/pending_value.h"
#include "filter/stream_format.h"

namespace {

NAXO::StreamFormat Numbered(uint32_t n) {
    NAXO::StreamFormat f{};
    uint32_t* p = &f.kind;
    for (int i = 0; i < 10; ++i)
        p[i] = n * 10 + static_cast<uint32_t>(i);
    return f;
}

}  // namespace

TEST(PendingValue, PostAndTakeOnce) {
    PendingValue<NAXO::StreamFormat> v;
    NAXO::StreamFormat got{};
    EXPECT_FALSE(v.Take(&got));
    v.Post(Numbered(1));
    v.Post(Numbered(2));
    EXPECT_TRUE(v.IsPending());
    ASSERT_TRUE(v.Take(&got));
    EXPECT_EQ(got.kind, 20u);
    EXPECT_FALSE(v.Take(&got));
    v.Post(Numbered(3));
    v.Clear();
    EXPECT_FALSE(v.Take(&got));
    EXPECT_EQ(v.PostCount(), 3u);
}

TEST(PendingValue, TwoThreadsSeeWholeRecordsInOrder) {
    PendingValue<NAXO::StreamFormat> v;
    constexpr uint32_t kPosts = 20000;
    std::atomic<bool> done{false};
    std::thread poster([&] {
        for (uint32_t n = 1; n <= kPosts; ++n)
            v.Post(Numbered(n));
        done = true;
    });
    uint32_t last = 0, taken = 0;
    bool torn = false, backwards = false;
    for (;;) {
        const bool finished = done.load();
        NAXO::StreamFormat f{};
        while (v.Take(&f)) {
            const uint32_t n = f.kind / 10;
            const uint32_t* p = &f.kind;
            for (int i = 0; i < 10; ++i)
                torn |= p[i] != n * 10 + static_cast<uint32_t>(i);
            backwards |= n <= last;
            last = n;
            ++taken;
        }
        if (finished)
            break;
        std::this_thread::yield();
    }
    poster.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(last, kPosts);  // the newest post is never lost
    EXPECT_GE(taken, 1u);
}
