// A value handed from one thread to another: the newest one posted wins, the taker gets it once.
// The filter uses it where the application thread (holding the filter lock) asks for something the
// streaming thread (holding the streaming lock) must do, such as an output reconnection while
// streaming: neither thread takes the other's lock, and this lock is held only to copy the value.
// Portable (no Windows types), so that it is tested natively under ThreadSanitizer too.
#pragma once

#include <mutex>
#include <utility>

template <class T>
class PendingValue {
public:
    // Any thread. Replaces a value that was posted but not taken yet.
    void Post(const T& value) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_value = value;
        m_pending = true;
        ++m_posted;
    }

    // The consuming thread: true and the newest posted value, once per post (or run of posts).
    bool Take(T* out) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pending)
            return false;
        *out = m_value;
        m_pending = false;
        return true;
    }

    // Drops a posted value (a stop, a new connection).
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending = false;
    }

    bool IsPending() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pending;
    }

    unsigned long PostCount() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posted;
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
    bool m_pending = false;
    unsigned long m_posted = 0;
};
