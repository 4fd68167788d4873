#pragma once
// How often a window reloads its page after the web process ended. A page that
// crashes its process again and again would otherwise reload in a loop and keep
// the machine busy; past the budget the window stays as it is until the budget
// frees up again.

#include <chrono>
#include <cstddef>
#include <deque>

namespace quorvel::shell {

class ReloadBudget {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxReloads = 3;
    static constexpr std::chrono::seconds kWindow{60};

    // True (and counted) when one more reload at `now` stays within the budget.
    bool allow(Clock::time_point now) {
        while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
        if (recent_.size() >= kMaxReloads) return false;
        recent_.push_back(now);
        return true;
    }

private:
    std::deque<Clock::time_point> recent_;
};

}  // namespace quorvel::shell
