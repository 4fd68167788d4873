#include "support/async_fifo_lock.hpp"

#include <algorithm>

#include "support/runtime.hpp"

namespace quorvel {

void AsyncFifoLock::acquire(const CancelToken& cancel, Granted granted) {
    if (cancel.cancelled()) return granted(std::nullopt);
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (!held_ && waiters_.empty()) {
            held_ = true;
        } else {
            waiter = std::make_shared<Waiter>(Waiter{next_ticket_++, std::move(granted), {}});
            waiters_.push_back(waiter);
        }
    }
    if (!waiter) return granted(Guard(this));
    // Registered outside the mutex: a token that already fired calls back at once.
    auto registration = cancel.on_cancel([this, ticket = waiter->ticket] { cancel_waiter(ticket); });
    std::lock_guard lock(mutex_);
    // Only while still queued; a granted waiter's callback owns its registration.
    if (std::find(waiters_.begin(), waiters_.end(), waiter) != waiters_.end()) {
        waiter->registration = std::move(registration);
    }
}

bool AsyncFifoLock::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void AsyncFifoLock::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    Runtime::instance().spawn([this, next] {
        next->registration = {};
        next->granted(Guard(this));
    });
}

void AsyncFifoLock::cancel_waiter(std::uint64_t ticket) {
    std::shared_ptr<Waiter> cancelled;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(waiters_.begin(), waiters_.end(),
                                  [ticket](const auto& waiter) { return waiter->ticket == ticket; });
        if (found == waiters_.end()) return;
        cancelled = std::move(*found);
        waiters_.erase(found);
    }
    // Runs under the token's lock: the waiter (and its registration) must be
    // dropped elsewhere, so it moves into the task.
    Runtime::instance().spawn([cancelled = std::move(cancelled)] { cancelled->granted(std::nullopt); });
}

}  // namespace quorvel
