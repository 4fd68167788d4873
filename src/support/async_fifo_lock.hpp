#pragma once
// A lock for asynchronous code: waiters are served in the order they arrived,
// none of them blocks a thread while it waits, and a waiter whose cancel token
// fires leaves the queue at once. The holder may keep it across a long wait (a
// timer); the next waiter is granted when the holder's guard is destroyed.
//
//   lock.acquire(cancel, [](std::optional<AsyncFifoLock::Guard> guard) {
//       if (!guard) return;  // cancelled while queued
//       ...                  // held until `guard` (or its last move) is destroyed
//   });
//
// The grant callback runs on a runtime worker thread (never under the lock's own
// mutex), or at once on the caller's thread when the lock is free. The lock must
// outlive its guards and waiters.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "support/cancel_token.hpp"
#include "support/fifo_guard.hpp"

namespace quorvel {

class AsyncFifoLock {
public:
    using Guard = FifoGuard<AsyncFifoLock>;

    using Granted = std::function<void(std::optional<Guard>)>;

    AsyncFifoLock() = default;
    AsyncFifoLock(const AsyncFifoLock&) = delete;
    AsyncFifoLock& operator=(const AsyncFifoLock&) = delete;

    // Queues behind every earlier caller; `granted` gets the guard, or none when
    // `cancel` fired first (the queue then forgets this caller).
    void acquire(const CancelToken& cancel, Granted granted);

    // True while someone holds the lock (for tests and diagnostics).
    bool held() const;

private:
    struct Waiter {
        std::uint64_t ticket;
        Granted granted;
        CancelToken::Registration registration;
    };

    friend Guard;
    void release();
    void cancel_waiter(std::uint64_t ticket);

    mutable std::mutex mutex_;
    bool held_ = false;
    std::uint64_t next_ticket_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace quorvel
