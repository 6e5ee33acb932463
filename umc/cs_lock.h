// A small mutex over a critical section with result codes, and its scoped guard.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"
#include "umc/umc_defs.h"

struct cs_lock {
    CRITICAL_SECTION section{};
    uint32_t valid = 0;  // 1 while the critical section is initialised
};

// Initialises (again, after destroying a previous initialisation); -999 when the system cannot.
UMC::Result cs_lock_create(cs_lock* lock);
void cs_lock_destroy(cs_lock* lock);
// Zeroes a record that was never initialised, without deleting anything.
void cs_lock_clear(cs_lock* lock);
uint32_t cs_lock_valid(const cs_lock* lock);
UMC::Result cs_lock_enter(cs_lock* lock);
// -999 while another thread holds the lock.
UMC::Result cs_lock_try_enter(cs_lock* lock);
UMC::Result cs_lock_leave(cs_lock* lock);

// Enters a valid lock for its lifetime; over an invalid or null lock it holds nothing.
struct cs_lock_guard {
    explicit cs_lock_guard(cs_lock* l);
    ~cs_lock_guard() { release(); }
    // Leaves the lock early; the destructor then does nothing.
    void release();

    cs_lock_guard(const cs_lock_guard&) = delete;
    cs_lock_guard& operator=(const cs_lock_guard&) = delete;

    cs_lock* lock = nullptr;
    bool locked = false;
};
