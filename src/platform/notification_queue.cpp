/*
 * Turns notification requests into jobs for a serial queue, each job holding its own reference to
 * the notifier. Results come back through a callback, or are dropped when the caller goes through
 * the Notifier adapter, which learns only whether the job was queued.
 */
#include "platform/notification_queue.hpp"

#include <string>
#include <utility>

namespace quorvel::platform {

// A null notifier is replaced by one that always fails, so jobs can use the reference without a
// check.
NotificationQueue::NotificationQueue(std::shared_ptr<Notifier> notifier, std::size_t capacity)
    : notifier_(notifier ? std::move(notifier) : unavailable_notifier()), queue_(capacity) {}

bool NotificationQueue::post(std::function<void(Notifier&)> job) {
    std::function<void()> run = [notifier = notifier_, job = std::move(job)] { job(*notifier); };
    return queue_.offer(run);
}

void NotificationQueue::show(Notification notification, std::function<void(Status)> done) {
    // The callback is shared because the job needs it when it runs and this method needs it when
    // the queue refuses the job.
    auto shared_done = std::make_shared<std::function<void(Status)>>(std::move(done));
    const bool queued = post([notification = std::move(notification), shared_done](Notifier& notifier) {
        Status shown = notifier.show(notification);
        if (*shared_done) (*shared_done)(std::move(shown));
    });
    if (!queued && *shared_done) (*shared_done)(fail(std::string(kNotificationQueueFull)));
}

namespace {

class QueuedNotifier final : public Notifier {
public:
    explicit QueuedNotifier(std::shared_ptr<NotificationQueue> queue) : queue_(std::move(queue)) {}

    Status show(const Notification& notification) override {
        const bool queued =
            queue_->post([notification](Notifier& notifier) { (void)notifier.show(notification); });
        if (!queued) return fail(std::string(kNotificationQueueFull));
        return {};
    }

private:
    std::shared_ptr<NotificationQueue> queue_;
};

}  // namespace

std::shared_ptr<Notifier> queued_notifier(std::shared_ptr<NotificationQueue> queue) {
    return std::make_shared<QueuedNotifier>(std::move(queue));
}

}  // namespace quorvel::platform
