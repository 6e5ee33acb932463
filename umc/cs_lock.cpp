/*
 * Wraps a critical section with a valid flag, which enter, try, leave and destroy test first, so a
 * null or uninitialised record never reaches the system calls. The flag must be meaningful before
 * the first create, because create destroys whatever the flag says is live.
 */
#include "umc/cs_lock.h"

#include <cstring>

// Since Windows Vista neither initialising nor entering a critical section raises; the one failure
// left is an initialisation the system refuses, which the spin-count form reports as FALSE.
UMC::Result cs_lock_create(cs_lock* lock) {
    if (!lock) return UMC::UMC_ERR_NULL_PTR;
    cs_lock_destroy(lock);
    if (!InitializeCriticalSectionAndSpinCount(&lock->section, 0)) return UMC::UMC_ERR_FAILED;
    lock->valid = 1;
    return UMC::UMC_OK;
}

void cs_lock_destroy(cs_lock* lock) {
    if (!lock || !lock->valid) return;
    lock->valid = 0;
    DeleteCriticalSection(&lock->section);
}

void cs_lock_clear(cs_lock* lock) {
    if (!lock) return;
    // Meant for memory with arbitrary contents; on a live lock this would forget the critical
    // section without deleting it.
    std::memset(static_cast<void*>(&lock->section), 0, sizeof lock->section);
    lock->valid = 0;
}

uint32_t cs_lock_valid(const cs_lock* lock) { return lock ? lock->valid : 0; }

UMC::Result cs_lock_enter(cs_lock* lock) {
    if (!lock) return UMC::UMC_ERR_NULL_PTR;
    if (!lock->valid) return UMC::UMC_ERR_NOT_INITIALIZED;
    EnterCriticalSection(&lock->section);
    return UMC::UMC_OK;
}

UMC::Result cs_lock_try_enter(cs_lock* lock) {
    if (!lock) return UMC::UMC_ERR_NULL_PTR;
    if (!lock->valid) return UMC::UMC_ERR_NOT_INITIALIZED;
    // The owning thread succeeds again, as critical sections are recursive, and each success needs
    // its own leave.
    return TryEnterCriticalSection(&lock->section) ? UMC::UMC_OK : UMC::UMC_ERR_FAILED;
}

UMC::Result cs_lock_leave(cs_lock* lock) {
    if (!lock) return UMC::UMC_ERR_NULL_PTR;
    if (!lock->valid) return UMC::UMC_ERR_NOT_INITIALIZED;
    LeaveCriticalSection(&lock->section);
    return UMC::UMC_OK;
}

cs_lock_guard::cs_lock_guard(cs_lock* l) {
    if (cs_lock_valid(l) && cs_lock_enter(l) == UMC::UMC_OK) {
        lock = l;
        locked = true;
    }
}

void cs_lock_guard::release() {
    if (locked && cs_lock_valid(lock)) {
        cs_lock_leave(lock);
        // Cleared after leaving, so an early release followed by the destructor leaves just once.
        locked = false;
    }
}
