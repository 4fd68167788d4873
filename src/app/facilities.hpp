#pragma once
// The shell's facilities, registered at start-up in this order: single running
// instance, saved window geometry, start at login, opening URLs and paths,
// notifications, child processes. Commands reach them through the App.

#include <memory>

#include "platform/autostart.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/process_spawner.hpp"
#include "platform/single_instance.hpp"
#include "shell/window_state.hpp"

namespace quorvel::app {

class MainTray;

struct Facilities {
    // Held for the whole run; null when another instance could not be ruled out.
    std::unique_ptr<platform::SingleInstance> single_instance;
    // Null when the configuration folder is unknown.
    std::shared_ptr<shell::WindowStateStore> window_state;
    // Null when the configuration folder is unknown.
    std::shared_ptr<platform::Autostart> autostart;
    std::shared_ptr<platform::Opener> opener;
    std::shared_ptr<platform::Notifier> notifier;
    platform::ProcessSpawner* processes = nullptr;
    // The tray icon's menu; null until start-up built it.
    std::shared_ptr<MainTray> tray;
};

}  // namespace quorvel::app
