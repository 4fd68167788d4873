#pragma once
// The run function: the process from its first instruction to the end of the
// event loop, the same for the desktop (GTK shell) and the headless host.
//
// Order of `run`:
//   1. start time (precise system time and the monotonic clock);
//   2. the network clock and its synchronisation thread;
//   3. the station monitor and its thread;
//   4. the shell's facilities: single running instance, saved window geometry,
//      start at login, opening URLs and paths, notifications, child processes;
//   5. the thirteen managed states, in their fixed order;
//   6. the command dispatcher and the window-event handler;
//   7. the application context, built on a thread with an 8 MiB stack;
//   8. the shell, built from the context;
//   9. the post-build set-up (setup.hpp);
//  10. the event loop.
// Failures: a thread or the shell that cannot be started aborts start-up (one
// line on standard error, exit status 101); a fatal set-up failure is reported
// by `show_startup_error` and ends the process with status 1.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "startup/subsystems.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/error_box.hpp"
#include "platform/known_folders.hpp"
#include "platform/audio_out.hpp"
#include "platform/notifier.hpp"
#include "platform/process_spawner.hpp"
#include "platform/system_time.hpp"
#include "shell/shell_host.hpp"

namespace quorvel::app {

// Exit status when start-up aborts (a thread, the context or the shell failed).
inline constexpr int kStartupAbortStatus = 101;
// Exit status after a fatal start-up failure was reported.
inline constexpr int kStartupFailureStatus = 1;

struct PlatformServices {
    const platform::KnownFolders* folders = nullptr;
    platform::DesktopEntries* desktop_entries = nullptr;
    platform::ProcessSpawner* processes = nullptr;
    const platform::SystemTime* time = nullptr;
    std::shared_ptr<platform::Notifier> notifier;
    std::shared_ptr<platform::AudioOut> audio_out;
    std::shared_ptr<platform::ErrorBox> error_box;
    // Where the single-instance socket lives.
    std::function<Result<std::filesystem::path>()> runtime_folder;
    // The executable and the folder its resources ("icons") are looked up in first.
    std::filesystem::path executable;
    std::optional<std::filesystem::path> resource_folder;
    // This launch's command line (without the program) and working folder, handed
    // to the running instance by a second launch.
    std::vector<std::string> arguments;
    std::string working_folder;
};

// The program's own platform services (XDG folders, desktop entries, posix_spawn,
// the system clock, libnotify, PulseAudio), without a message box.
PlatformServices default_platform_services();

struct RunOptions {
    std::shared_ptr<shell::ShellHost> shell;
    PlatformServices platform;
    Subsystems subsystems;
    // Builds the application context; runs on the 8 MiB thread.
    std::function<Result<AppContext>()> build_context;
    // Every line start-up writes to standard error.
    std::function<void(const std::string& line)> error_line;
    // Names each start-up step as it runs (tests follow the order with it).
    std::function<void(std::string_view step)> trace;
    // Runs on the main thread after the set-up, right before the event loop.
    std::function<void(const AppHandle&)> on_ready;
};

// Runs the application; answers the process's exit code. A second launch hands
// over to the running instance and answers 0 at once.
int run(RunOptions options);

// Writes "failed to open main window: {error}" as one line and shows the same
// sentence in the error box captioned with the application's translated name.
void show_startup_error(const RunOptions& options, const std::string& error);

// The run-event handler's decision on an exit request: a request without an exit
// code is refused while lightweight mode is on.
bool exit_may_proceed(std::optional<int> code, bool lightweight_mode_enabled);

}  // namespace quorvel::app
