#pragma once
// The shell's facilities, registered at start-up in this order: single running
// instance, saved window geometry, start at login, opening URLs and paths,
// notifications, child processes. Commands reach them through the App.

#include <functional>
#include <memory>
#include <string>

#include "platform/audio_out.hpp"
#include "platform/autostart.hpp"
#include "platform/known_folders.hpp"
#include "platform/notification_queue.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/process_spawner.hpp"
#include "platform/single_instance.hpp"
#include "shell/window_state.hpp"

namespace quorvel::app {

class MainTray;
class PreferencesStore;
struct SubsystemHooks;

struct Facilities {
    // Held for the whole run; null when another instance could not be ruled out.
    std::unique_ptr<platform::SingleInstance> single_instance;
    // Null when the configuration folder is unknown.
    std::shared_ptr<shell::WindowStateStore> window_state;
    // Null when the configuration folder is unknown.
    std::shared_ptr<platform::Autostart> autostart;
    std::shared_ptr<platform::Opener> opener;
    std::shared_ptr<platform::Notifier> notifier;
    // Every notification is raised through this queue, never on the caller's thread.
    std::shared_ptr<platform::NotificationQueue> notifications;
    // The sound output of the pages' clips.
    std::shared_ptr<platform::AudioOut> audio_out;
    platform::ProcessSpawner* processes = nullptr;
    // The tray icon's menu; null until start-up built it.
    std::shared_ptr<MainTray> tray;

    // The subsystem entries start-up runs with, for the commands and threads that
    // call into other subsystems after start-up (the main window's opening,
    // clearing local data). Null before start-up set it.
    std::shared_ptr<const SubsystemHooks> subsystems;
    // One line on standard error (start-up's error line).
    std::function<void(const std::string& line)> error_line;
    // The report of a failed main-window opening: "failed to open main window: {e}"
    // on standard error and in the error box. Callable from any thread.
    std::function<void(const std::string& error)> show_startup_error;
    // The program's folders (start-up's); null before start-up set them.
    const platform::KnownFolders* folders = nullptr;
    // Where the main window's stored size is read; null means the system store.
    const PreferencesStore* preferences = nullptr;
};

}  // namespace quorvel::app
