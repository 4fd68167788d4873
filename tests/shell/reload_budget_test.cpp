/*
 * Checks a limit of three reloads within 60 seconds, using time points passed in, so nothing
 * waits.
 */
#include <gtest/gtest.h>

#include "shell/reload_budget.hpp"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBudget, AllowsThreeReloadsAMinuteThenWaitsForTheOldestToAge) {
    ReloadBudget budget;
    const auto start = ReloadBudget::Clock::time_point{} + 1h;
    EXPECT_TRUE(budget.allow(start));
    EXPECT_TRUE(budget.allow(start + 1s));
    EXPECT_TRUE(budget.allow(start + 2s));
    // A page that keeps crashing its process stops being reloaded.
    EXPECT_FALSE(budget.allow(start + 3s));
    EXPECT_FALSE(budget.allow(start + 59s));
    // The grant at 0 s has aged out; this one joins those at 1 s and 2 s, so the next waits until
    // 61 s.
    EXPECT_TRUE(budget.allow(start + 60s));
    EXPECT_FALSE(budget.allow(start + 60s));
    EXPECT_TRUE(budget.allow(start + 61s));
}

}  // namespace
}  // namespace quorvel::shell
