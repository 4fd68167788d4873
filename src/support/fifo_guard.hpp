#pragma once
// The guard both first-come-first-served locks (FifoLock, AsyncFifoLock) hand
// out: it holds its lock until destroyed, or until moved from, and then lets
// the next waiter in.

#include <utility>

namespace quorvel {

template <class Lock>
class FifoGuard {
public:
    FifoGuard(FifoGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    FifoGuard& operator=(FifoGuard&&) = delete;
    FifoGuard(const FifoGuard&) = delete;
    ~FifoGuard() {
        if (owner_) owner_->release();
    }

private:
    friend Lock;
    explicit FifoGuard(Lock* owner) : owner_(owner) {}
    Lock* owner_;
};

}  // namespace quorvel
