/*
 * Tests the lock functions and the scope guard from the outside. Whether a lock is held is seen by
 * letting a second thread try to enter it, since the owning thread would simply be let in again.
 * The tests go from null and never created locks through nested entry, re-creation and destruction
 * to the guard, and end with two threads sharing one counter.
 */
#include <gtest/gtest.h>

#include <thread>

#include "umc/cs_lock.h"

namespace {

// What another thread gets from a try-enter (it leaves again at once when it got the lock).
UMC::Result TryFromAnotherThread(cs_lock* lock) {
    // Preset to a code that no test expects, so a thread that wrote nothing would be noticed.
    UMC::Result r = UMC::UMC_ERR_TIMEOUT;
    std::thread t([&] {
        r = cs_lock_try_enter(lock);
        // The leave has to happen on this thread, which owns the lock now; the calling thread
        // could not do it on its behalf.
        if (r == UMC::UMC_OK) cs_lock_leave(lock);
    });
    // Joining before r is read keeps the captured reference alive and the read free of a race.
    t.join();
    return r;
}

TEST(CsLock, NullAndNeverCreatedLocksAreRefused) {
    EXPECT_EQ(cs_lock_create(nullptr), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(cs_lock_enter(nullptr), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(cs_lock_try_enter(nullptr), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(cs_lock_leave(nullptr), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(cs_lock_valid(nullptr), 0u);
    cs_lock_destroy(nullptr);
    cs_lock_clear(nullptr);

    cs_lock never;
    EXPECT_EQ(cs_lock_valid(&never), 0u);
    EXPECT_EQ(cs_lock_enter(&never), UMC::UMC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(cs_lock_try_enter(&never), UMC::UMC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(cs_lock_leave(&never), UMC::UMC_ERR_NOT_INITIALIZED);
    cs_lock_destroy(&never);  // nothing to delete
    // Clearing must not make the lock look created, hence one more enter after it.
    cs_lock_clear(&never);
    EXPECT_EQ(cs_lock_enter(&never), UMC::UMC_ERR_NOT_INITIALIZED);
}

TEST(CsLock, AnotherThreadCannotTryWhileItIsHeld) {
    cs_lock lock;
    ASSERT_EQ(cs_lock_create(&lock), UMC::UMC_OK);
    EXPECT_EQ(cs_lock_valid(&lock), 1u);
    EXPECT_EQ(TryFromAnotherThread(&lock), UMC::UMC_OK);

    ASSERT_EQ(cs_lock_enter(&lock), UMC::UMC_OK);
    EXPECT_EQ(cs_lock_try_enter(&lock), UMC::UMC_OK);  // the owner may enter again
    EXPECT_EQ(TryFromAnotherThread(&lock), UMC::UMC_ERR_FAILED);
    EXPECT_EQ(cs_lock_leave(&lock), UMC::UMC_OK);
    EXPECT_EQ(TryFromAnotherThread(&lock), UMC::UMC_ERR_FAILED);  // entered twice, left once
    EXPECT_EQ(cs_lock_leave(&lock), UMC::UMC_OK);
    EXPECT_EQ(TryFromAnotherThread(&lock), UMC::UMC_OK);

    ASSERT_EQ(cs_lock_create(&lock), UMC::UMC_OK);  // again: the old one is deleted first
    EXPECT_EQ(cs_lock_try_enter(&lock), UMC::UMC_OK);
    EXPECT_EQ(cs_lock_leave(&lock), UMC::UMC_OK);
    cs_lock_destroy(&lock);
    EXPECT_EQ(cs_lock_valid(&lock), 0u);
    EXPECT_EQ(cs_lock_enter(&lock), UMC::UMC_ERR_NOT_INITIALIZED);
    cs_lock_destroy(&lock);  // a second destroy does nothing
}

TEST(CsLock, GuardHoldsAValidLockForItsScope) {
    cs_lock lock;
    ASSERT_EQ(cs_lock_create(&lock), UMC::UMC_OK);
    {
        cs_lock_guard guard(&lock);
        EXPECT_TRUE(guard.locked);
        EXPECT_EQ(guard.lock, &lock);
        EXPECT_EQ(TryFromAnotherThread(&lock), UMC::UMC_ERR_FAILED);
        // Gives the lock back while the guard is still in scope; the probe from another thread
        // proves that it is really free.
        guard.release();
        EXPECT_FALSE(guard.locked);
        EXPECT_EQ(TryFromAnotherThread(&lock), UMC::UMC_OK);
    }  // released already: the destructor leaves nothing a second time
    EXPECT_EQ(TryFromAnotherThread(&lock), UMC::UMC_OK);
    {
        // No release this time, so the probe after the scope tests the destructor's own leave.
        cs_lock_guard guard(&lock);
        EXPECT_EQ(TryFromAnotherThread(&lock), UMC::UMC_ERR_FAILED);
    }
    EXPECT_EQ(TryFromAnotherThread(&lock), UMC::UMC_OK);

    cs_lock never;
    // A constructor has no result to return, so locked is where a failed enter shows.
    cs_lock_guard on_invalid(&never);
    EXPECT_FALSE(on_invalid.locked);
    cs_lock_guard on_null(nullptr);
    EXPECT_FALSE(on_null.locked);
    cs_lock_destroy(&lock);
}

TEST(CsLock, KeepsTwoThreadsApart) {
    cs_lock lock;
    ASSERT_EQ(cs_lock_create(&lock), UMC::UMC_OK);
    long counter = 0;  // a plain, unsynchronised counter: only the lock keeps it right
    auto work = [&] {
        // Two threads add 20000 each, so a single lost update leaves the total below 40000. The
        // guard is built inside the loop, which lets the threads interleave between steps instead
        // of running one after the other.
        for (int i = 0; i < 20000; ++i) {
            cs_lock_guard guard(&lock);
            counter = counter + 1;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    cs_lock_destroy(&lock);
}

}  // namespace
