/*
 * Occupies the blocking pool with jobs that wait for a flag, then checks that a job given to
 * spawn_page_serving runs all the same.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "support/runtime.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, PagesAreServedWhileEveryBlockingThreadIsBusy) {
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    // More slow jobs than the blocking pool has threads, as a burst of slow network commands.
    constexpr int kSlowJobs = 32;
    std::promise<void> slow_done;
    int slow_left = kSlowJobs;
    for (int i = 0; i < kSlowJobs; ++i) {
        Runtime::instance().spawn_blocking([&] {
            std::unique_lock lock(mutex);
            released_changed.wait(lock, [&] { return released; });
            // The count changes under the mutex, so exactly one job sees zero and the promise is
            // set once; a second set_value would throw.
            if (--slow_left == 0) slow_done.set_value();
        });
    }
    std::promise<void> page_served;
    Runtime::instance().spawn_page_serving([&] { page_served.set_value(); });
    // Only noted here and checked at the end, because the waiting jobs refer to this function's
    // locals and must be released first.
    const bool served = page_served.get_future().wait_for(30s) == std::future_status::ready;
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_changed.notify_all();
    ASSERT_EQ(slow_done.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(served) << "the page waited for the blocking pool";
}

}  // namespace
}  // namespace quorvel
