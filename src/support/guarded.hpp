#pragma once
// A state guarded by its own mutex that turns "poisoned" when an exception
// escapes while the lock is held. Later lockers then get the state's documented
// error text instead of a state that may be half-updated.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "support/result.hpp"

namespace quorvel {

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    class Lock {
    public:
        Lock(Guarded& owner) : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}
        Lock(Lock&&) = default;
        ~Lock() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) {
                owner_->poisoned_.store(true);
            }
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        bool poisoned() const { return owner_->poisoned_.load(); }

    private:
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    // Locks the state, or answers `unavailable_text` when an earlier holder failed.
    Result<Lock> lock(const std::string& unavailable_text) {
        Lock guard(*this);
        if (guard.poisoned()) return fail(unavailable_text);
        return guard;
    }

    // Locks whatever the poison mark says; for callers that must reach the state
    // anyway (for example to stop sounds of a destroyed window) and check `poisoned()`.
    Lock lock_even_if_poisoned() { return Lock(*this); }

    bool poisoned() const { return poisoned_.load(); }

    // Runs `fn` under the lock; an exception escaping `fn` poisons the state and is rethrown.
    template <class Fn>
    auto with(Fn&& fn) {
        Lock guard(*this);
        return fn(*guard);
    }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace quorvel
