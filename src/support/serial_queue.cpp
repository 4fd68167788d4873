/*
 * A bounded job queue served by one detached thread. The queue object and the thread share the
 * state through a shared_ptr, and its mutex guards the job list and both flags. Offering a job
 * wakes the thread, which takes jobs from the front and runs them without holding the lock.
 */
#include "support/serial_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvel {

// Co-owned by the thread, so it stays valid when the queue is destroyed during a job.
struct SerialQueue::Shared {
    explicit Shared(std::size_t limit) : capacity(limit) {}

    const std::size_t capacity;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool started = false;
    bool closed = false;
};

SerialQueue::SerialQueue(std::size_t capacity) : shared_(std::make_shared<Shared>(capacity)) {}

SerialQueue::~SerialQueue() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        dropped.swap(shared_->jobs);
    }
    shared_->wake.notify_all();
    // `dropped` goes here, outside the lock: a job's captures may answer a call
    // when they are destroyed.
}

bool SerialQueue::offer(std::function<void()>& job) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->closed || shared_->jobs.size() >= shared_->capacity) return false;
    if (!shared_->started) {
        // Started before the job is moved, so a failure leaves the job with the caller; the new
        // thread cannot look at the list until this lock is released.
        try {
            std::thread([shared = shared_] { run_jobs(shared); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        shared_->started = true;
    }
    shared_->jobs.push_back(std::move(job));
    lock.unlock();
    shared_->wake.notify_one();
    return true;
}

std::size_t SerialQueue::waiting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->jobs.size();
}

void SerialQueue::run_jobs(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->closed || !shared->jobs.empty(); });
            // Empty here means closed, since the wait has ended; the thread then exits.
            if (shared->jobs.empty()) return;
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job answers its own failures; one that throws still leaves the queue running.
        }
    }
}

}  // namespace quorvel
