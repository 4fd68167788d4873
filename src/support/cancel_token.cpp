/*
 * Shares one mutex-guarded state between the copies of a token and its registrations. Cancelling
 * sets the flag once and runs the registered callbacks; a registration takes its callback out of
 * the list when it is reset, overwritten or destroyed. Callbacks run with the mutex held, so they
 * must not cancel, register on or drop a registration of the same token, though they may read the
 * flag, which is atomic.
 */
#include "support/cancel_token.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvel {

struct CancelToken::State {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    std::uint64_t next_id = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    // Run under the lock so that a registration being removed on another thread
    // waits until its callback has finished.
    for (auto& entry : state_->callbacks) entry.second();
}

bool CancelToken::cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

CancelToken::Registration CancelToken::on_cancel(std::function<void()> callback) const {
    std::lock_guard lock(state_->mutex);
    Registration registration;
    // Checked under the mutex cancel() holds, so a callback is either listed before the cancel or
    // run here, never missed. The registration returned here is empty.
    if (state_->cancelled.load()) {
        callback();
        return registration;
    }
    registration.state_ = state_;
    registration.id_ = state_->next_id++;
    state_->callbacks.emplace_back(registration.id_, std::move(callback));
    return registration;
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.state_.reset();
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // The callback registered until now is withdrawn before the other one's is taken over.
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.state_.reset();
    }
    return *this;
}

CancelToken::Registration::~Registration() { reset(); }

void CancelToken::Registration::reset() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    auto& callbacks = state_->callbacks;
    callbacks.erase(std::remove_if(callbacks.begin(), callbacks.end(),
                                   [this](const auto& entry) { return entry.first == id_; }),
                    callbacks.end());
    state_.reset();
}

}  // namespace quorvel
