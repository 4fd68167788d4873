#pragma once
// A lock that serves its waiters in the order they arrived, and may be held
// across a long wait (a network exchange, a user's setup run). Plain mutexes
// give no such order, so a steady stream of callers could starve one of them.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "support/fifo_guard.hpp"

namespace quorvel {

class FifoLock {
public:
    // Held until destroyed (or moved from).
    using Guard = FifoGuard<FifoLock>;

    // Waits for every earlier caller to release, then holds the lock.
    Guard acquire() {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
        return Guard(this);
    }

private:
    friend Guard;
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace quorvel
