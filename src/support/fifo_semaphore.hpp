#pragma once
// A counting semaphore that never blocks a thread: a caller hands in what to do
// with a permit, which starts at once when a permit is free and otherwise from
// the release that frees one. Waiters are served in the order they came. The
// permit is returned when the last copy of the `Permit` handle is dropped,
// however the work that held it ends.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class FifoSemaphore {
public:
    using Permit = std::shared_ptr<void>;
    using Start = std::function<void(Permit)>;

    explicit FifoSemaphore(std::size_t permits) : free_(permits) {}
    FifoSemaphore(const FifoSemaphore&) = delete;
    FifoSemaphore& operator=(const FifoSemaphore&) = delete;

    // `start` runs on this thread when a permit is free now, otherwise on the
    // thread that releases the permit it gets; it should hand its work off quickly.
    void acquire(Start start) {
        {
            std::lock_guard lock(mutex_);
            if (free_ == 0 || !waiting_.empty()) {
                waiting_.push_back(std::move(start));
                return;
            }
            --free_;
        }
        start(make_permit());
    }

    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    Permit make_permit() {
        return Permit(static_cast<void*>(this), [](void* owner) { static_cast<FifoSemaphore*>(owner)->release(); });
    }

    // The permit passes straight to the first waiter, if any.
    void release() {
        Start next;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                ++free_;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        next(make_permit());
    }

    mutable std::mutex mutex_;
    std::size_t free_;
    std::deque<Start> waiting_;
};

}  // namespace quorvel
