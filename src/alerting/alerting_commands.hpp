#pragma once
// The alerting commands and the entries other parts of the program call: native
// EEW toasts, the pages' sounds and cloud speech.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "alerting/eew_notifications.hpp"
#include "app/dispatcher.hpp"

namespace quorvel::alerting {

app::Answer handle_notify_eew(app::Call& call);
app::Answer handle_play_app_audio(app::Call& call);
app::Answer handle_stop_app_audio(app::Call& call);
app::Answer handle_synthesize_cloud_tts(app::Call& call);
app::Answer handle_cancel_cloud_tts(app::Call& call);

// The gatekeeper of native EEW toasts at the system clock's now (see
// EewNotificationState::show); callable from any thread.
Result<bool> show_eew_notification(const std::shared_ptr<app::App>& app, Notice notice);
// The bare toast, without any gate.
Status show_eew_toast(const app::App& app, const std::string& title, const std::string& body);
// Takes the notification settings from a preferences document.
void load_eew_notification_prefs(const std::shared_ptr<app::App>& app, const nlohmann::json& preferences);
// Stops every clip of a destroyed window.
void stop_window_audio(const app::App& app, const std::string& window_label);

}  // namespace quorvel::alerting
