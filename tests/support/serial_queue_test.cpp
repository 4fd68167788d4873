#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "support/serial_queue.hpp"

namespace quorvel {
namespace {

// A gate the first job waits at, so the jobs behind it stay queued.
struct Gate {
    void wait() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_entered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

TEST(SerialQueue, RunsJobsOneAtATimeInOrderAndRefusesBeyondItsCapacity) {
    auto gate = std::make_shared<Gate>();
    auto order = std::make_shared<std::vector<int>>();
    // Shared with the job: the queue's thread may still be inside set_value
    // when this test's wait returns and the test ends.
    auto last_ran = std::make_shared<std::promise<void>>();
    auto last_ran_done = last_ran->get_future();
    SerialQueue queue(2);
    std::function<void()> blocker = [gate] { gate->wait(); };
    ASSERT_TRUE(queue.offer(blocker));
    gate->wait_entered();

    std::function<void()> first = [order] { order->push_back(1); };
    std::function<void()> second = [order, last_ran] {
        order->push_back(2);
        last_ran->set_value();
    };
    std::function<void()> third = [order] { order->push_back(3); };
    ASSERT_TRUE(queue.offer(first));
    ASSERT_TRUE(queue.offer(second));
    EXPECT_FALSE(queue.offer(third)) << "two jobs already wait";
    EXPECT_TRUE(third) << "a refused job stays with the caller";
    EXPECT_EQ(queue.waiting(), 2u);

    gate->release();
    last_ran_done.wait();
    EXPECT_EQ(*order, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, DestroyingTheQueueDropsWaitingJobsWithoutWaitingForTheRunningOne) {
    auto gate = std::make_shared<Gate>();
    auto ran = std::make_shared<bool>(false);
    std::weak_ptr<bool> dropped_capture;
    {
        SerialQueue queue(4);
        std::function<void()> blocker = [gate] { gate->wait(); };
        ASSERT_TRUE(queue.offer(blocker));
        gate->wait_entered();
        auto capture = std::make_shared<bool>(false);
        dropped_capture = capture;
        std::function<void()> waiting = [ran, capture] { *ran = true; };
        ASSERT_TRUE(queue.offer(waiting));
    }
    // The queue is gone while its thread still waits in the first job.
    EXPECT_TRUE(dropped_capture.expired()) << "the waiting job was destroyed with the queue";
    gate->release();
    EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace quorvel
