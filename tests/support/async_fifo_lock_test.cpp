/*
 * Queues three waiters behind a held guard, cancels the middle one, then releases the lock and
 * checks the order in which the callbacks ran. Each queued callback records its index, negated
 * when it came without a guard, and then fulfils a promise that the test waits on.
 */
#include "support/async_fifo_lock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(AsyncFifoLock, ServesWaitersInArrivalOrderAndSkipsCancelledOnes) {
    AsyncFifoLock lock;
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::promise<void>> granted(4);
    std::vector<CancelToken> tokens(4);
    std::optional<AsyncFifoLock::Guard> first;
    lock.acquire(tokens[0], [&](std::optional<AsyncFifoLock::Guard> guard) {
        if (guard) first.emplace(std::move(*guard));
    });
    ASSERT_TRUE(first) << "a free lock is granted at once";
    for (int i = 1; i < 4; ++i) {
        lock.acquire(tokens[i], [&, i](std::optional<AsyncFifoLock::Guard> guard) {
            {
                std::lock_guard hold(order_mutex);
                order.push_back(guard ? i : -i);
            }
            guard.reset();  // let the next waiter in before telling the test
            granted[i].set_value();
        });
    }
    // Waiter 2 is cancelled while `first` still holds the lock, so its -2 has to land in `order`
    // before the 1 and 3 that follow the release.
    tokens[2].cancel();
    ASSERT_EQ(granted[2].get_future().wait_for(30s), std::future_status::ready) << "a cancelled waiter hears at once";
    first.reset();
    ASSERT_EQ(granted[1].get_future().wait_for(30s), std::future_status::ready);
    ASSERT_EQ(granted[3].get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{-2, 1, 3}));
    // The last callback drops its guard before it sets its promise, so the lock is expected to be
    // free by now.
    EXPECT_FALSE(lock.held());

    // A token that fired before the call is refused without queueing.
    bool refused = false;
    lock.acquire(tokens[2], [&](std::optional<AsyncFifoLock::Guard> guard) { refused = !guard; });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace quorvel
