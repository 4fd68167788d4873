#include "platform/libnotify_notifier.hpp"

#include <mutex>

#include <libnotify/notify.h>

namespace quorvel::platform {
namespace {

class LibnotifyNotifier final : public Notifier {
public:
    LibnotifyNotifier(std::string application, std::string icon_path)
        : application_(std::move(application)), icon_path_(std::move(icon_path)) {}

    ~LibnotifyNotifier() override {
        std::lock_guard lock(mutex_);
        if (initialised_) notify_uninit();
    }

    Status show(const Notification& notification) override {
        std::lock_guard lock(mutex_);
        if (!initialised_) {
            if (!notify_init(application_.c_str())) return fail("cannot reach the notification service");
            initialised_ = true;
        }
        NotifyNotification* shown = notify_notification_new(notification.title.c_str(), notification.body.c_str(),
                                                            icon_path_.empty() ? nullptr : icon_path_.c_str());
        notify_notification_set_hint_string(shown, "desktop-entry", application_.c_str());
        GError* error = nullptr;
        gboolean ok = notify_notification_show(shown, &error);
        g_object_unref(shown);
        if (!ok) {
            std::string message = error ? error->message : "the notification was not shown";
            if (error) g_error_free(error);
            // libnotify keeps its connection to the service that answered first;
            // starting afresh lets a service that comes back be found again.
            notify_uninit();
            initialised_ = false;
            return fail(message);
        }
        return {};
    }

private:
    // libnotify is not thread-safe. The program calls it only from the
    // notification queue's thread, so this lock is never waited on there; it
    // keeps any other caller safe.
    std::mutex mutex_;
    std::string application_;
    std::string icon_path_;
    bool initialised_ = false;
};

}  // namespace

std::shared_ptr<Notifier> libnotify_notifier(std::string application, std::string icon_path) {
    return std::make_shared<LibnotifyNotifier>(std::move(application), std::move(icon_path));
}

}  // namespace quorvel::platform
