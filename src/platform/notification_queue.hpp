#pragma once
// The one way the program raises desktop notifications: every notification goes
// through this queue and is shown on its thread, one after the other, in the
// order given. A notification service that accepts calls and never answers then
// delays only the notifications behind it, never the thread that asked (the
// main thread, a warning's window, a page's events).
//
// At most `capacity` jobs wait; beyond that a job is refused with
// kNotificationQueueFull. Jobs dropped at exit are destroyed unrun.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/notifier.hpp"
#include "support/serial_queue.hpp"

namespace quorvel::platform {

inline constexpr std::size_t kNotificationQueueCapacity = 64;
inline constexpr std::string_view kNotificationQueueFull = "too many notifications are waiting to be shown";

class NotificationQueue {
public:
    explicit NotificationQueue(std::shared_ptr<Notifier> notifier,
                               std::size_t capacity = kNotificationQueueCapacity);

    // Runs `job` with the notifier on the queue's thread. False when the queue
    // is full; `job` is then not run.
    bool post(std::function<void(Notifier&)> job);

    // Shows one notification; `done` gets the outcome on the queue's thread, or
    // kNotificationQueueFull at once on the caller's.
    void show(Notification notification, std::function<void(Status)> done);

private:
    std::shared_ptr<Notifier> notifier_;
    SerialQueue queue_;
};

// A notifier for callers that cannot wait (the shell's page notifications on
// the main thread): `show` queues on `queue` and succeeds at once; only a full
// queue is reported. What the service later answers is not seen by the caller.
std::shared_ptr<Notifier> queued_notifier(std::shared_ptr<NotificationQueue> queue);

}  // namespace quorvel::platform
