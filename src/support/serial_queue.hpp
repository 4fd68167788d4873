#pragma once
// Runs jobs one at a time, in the order they were offered, on a thread of its
// own, so that a job stuck in a call that does not answer (a desktop service on
// the session bus, say) holds up only the jobs behind it, never the caller.
//
// At most `capacity` jobs wait; a job offered to a full queue is refused and
// stays with the caller. The thread starts with the first job and is detached:
// destroying the queue drops the jobs still waiting (on the destroying thread)
// and lets the running one finish on its own, so exit never waits for it. A job
// must therefore own (or share) everything it touches, and touch no static
// object that exit destroys.

#include <cstddef>
#include <functional>
#include <memory>

namespace quorvel {

class SerialQueue {
public:
    explicit SerialQueue(std::size_t capacity);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `job`; false (and `job` untouched) when the queue is full, closed,
    // or its thread cannot be started.
    bool offer(std::function<void()>& job);

    // Jobs waiting, not counting the one running.
    std::size_t waiting() const;

private:
    struct Shared;
    static void run_jobs(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel
