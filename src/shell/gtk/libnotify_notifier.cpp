/*
 * Shows desktop notifications through libnotify, connecting on the first `show` rather than at
 * construction. One mutex covers that first connection, every later notification and the teardown,
 * which is skipped if no connection was made.
 */
#include "shell/gtk/libnotify_notifier.hpp"

#include <libnotify/notify.h>

namespace quorvel::shell {

LibnotifyNotifier::LibnotifyNotifier(std::string application, std::string icon_path)
    : application_(std::move(application)), icon_path_(std::move(icon_path)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
    std::lock_guard lock(mutex_);
    if (initialised_) notify_uninit();
}

Status LibnotifyNotifier::show(const platform::Notification& notification) {
    std::lock_guard lock(mutex_);
    if (!initialised_) {
        // A failed start leaves `initialised_` false, so the next notification tries again.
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
        // The text is copied into `message` before the GError that owns it is freed.
        std::string message = error ? error->message : "the notification was not shown";
        if (error) g_error_free(error);
        return fail(message);
    }
    return {};
}

}  // namespace quorvel::shell
