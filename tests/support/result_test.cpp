/*
 * Checks that an exception leaving Guarded::with poisons the state, so that a later lock gives the
 * caller's message as its error, while normal use keeps the state lockable.
 */
#include <gtest/gtest.h>

#include "support/guarded.hpp"
#include "support/result.hpp"

namespace quorvel {
namespace {

TEST(Guarded, ExceptionWhileHeldPoisonsTheState) {
    Guarded<int> state(1);
    EXPECT_THROW(state.with([](int& value) {
        value = 2;
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    auto locked = state.lock("State unavailable");
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error(), "State unavailable");
    EXPECT_TRUE(state.lock_even_if_poisoned().poisoned());
}

TEST(Guarded, NormalUseLeavesTheStateHealthy) {
    Guarded<int> state(1);
    state.with([](int& value) { value = 5; });
    auto locked = state.lock("State unavailable");
    ASSERT_TRUE(locked.ok());
    // The first star opens the result, the second reaches the guarded int.
    EXPECT_EQ(**locked, 5);
}

}  // namespace
}  // namespace quorvel
