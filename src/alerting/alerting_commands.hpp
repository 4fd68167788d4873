#pragma once
// The alerting commands and the entries other parts of the program call: native
// EEW toasts, the pages' sounds and cloud speech.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "alerting/eew_notifications.hpp"
#include "core/dispatcher.hpp"

namespace quorvel::alerting {

app::HandlerFunction handle_notify_eew, handle_play_app_audio, handle_stop_app_audio, handle_synthesize_cloud_tts,
                     handle_cancel_cloud_tts;

// The outcome of a toast: shown (true) or suppressed (false), or an error text.
using NoticeDone = std::function<void(Result<bool>)>;

// The gatekeeper of native EEW toasts (see EewNotificationState::show). Callable
// from any thread and returns at once: the notice waits its turn on the
// notification queue, where the gates read the system clock's now, and `done`
// (which may be empty) gets the outcome on the queue's thread, or at once when
// the queue is full.
void show_eew_notification(const std::shared_ptr<app::App>& app, Notice notice, NoticeDone done);
// The bare toast, without any gate; queued the same way.
void show_eew_toast(const app::App& app, platform::Notification toast, std::function<void(Status)> done);
// Takes the notification settings from a preferences document.
void load_eew_notification_prefs(const std::shared_ptr<app::App>& app, const nlohmann::json& preferences);
// Stops every clip of a destroyed window.
void stop_window_audio(const app::App& app, const std::string& window_label);

}  // namespace quorvel::alerting
