#pragma once
// The calls the application core makes into other subsystems after start-up:
// the main window's opening and lifecycle, its standby, clearing local data and
// saving the preferences. The composition root fills them (start-up's subsystem
// entries carry them) and hands them over through Facilities::subsystems, so
// the application core itself never names a subsystem above it.
//
// An empty entry is skipped: the step it stands for does nothing.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::app {

class App;
using AppHandle = std::shared_ptr<App>;

struct SubsystemHooks {
    // Whether lightweight mode is on (the main window then parks instead of
    // standing by).
    std::function<bool(const AppHandle&)> lightweight_mode_enabled;
    // The lightweight side's background alerting while the main window stands by.
    std::function<void(const App&, bool on)> set_background_alerting;
    // Sets the stop flag of every sound the window started.
    std::function<void(const App&, const std::string& window)> stop_window_audio;
    std::function<Status(const AppHandle&)> build_main_window;
    // A balanced-memory standby: the current map EEW warning counts as alerted
    // for the lightweight side, which takes the alerting over.
    std::function<void(const AppHandle&)> claim_current_eew_alert;
    // A saved preferences document for the native EEW notifications.
    std::function<void(const AppHandle&, const nlohmann::json& preferences)> load_eew_notification_prefs;
    // Clearing local data: the DMDATA client forgets its key at once, and the
    // stored key entry is deleted ("credential_store" on failure).
    std::function<void(const AppHandle&)> reset_dmdata_credentials;
    std::function<Status(const AppHandle&)> forget_dmdata_api_key;
    std::function<void(const AppHandle&)> shutdown_local_services;
    std::function<void(const AppHandle&)> stop_debug_logger;
    // The native text of `key` in the current locale; the key itself when unknown.
    std::function<std::string(std::string_view key)> translate;
};

}  // namespace quorvel::app
