// The desktop executable's entry: the GTK/WebKit shell and the GTK message box
// plugged into the shared start-up (startup/lib.hpp).
//
// The real-window self-tests live in self_tests/, one file per hook: each is
// installed when its variable (QUORVEL_SELF_TEST_<NAME>=<file>) names a report
// file, and its header says what it does and reports. A new hook is one line in
// the table below.

#include <glib.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/lifecycle.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_spawner.hpp"
#include "self_tests/account_self_test.hpp"
#include "self_tests/avatar_self_test.hpp"
#include "self_tests/audio_self_test.hpp"
#include "self_tests/catalogue_self_test.hpp"
#include "self_tests/earthquake_page_self_test.hpp"
#include "self_tests/clock_self_test.hpp"
#include "self_tests/dmdata_self_test.hpp"
#include "self_tests/eew_self_test.hpp"
#include "self_tests/eew_history_self_test.hpp"
#include "self_tests/eew_test_tool_self_test.hpp"
#include "self_tests/end_to_end_self_test.hpp"
#include "self_tests/front_end_config_self_test.hpp"
#include "self_tests/ground_motion_self_test.hpp"
#include "self_tests/first_run_self_test.hpp"
#include "self_tests/home_self_test.hpp"
#include "self_tests/clear_data_self_test.hpp"
#include "self_tests/hypocentre_self_test.hpp"
#include "self_tests/self_sensing_self_test.hpp"
#include "self_tests/self_sensing_speech_self_test.hpp"
#include "self_tests/lightweight_countdown_self_test.hpp"
#include "self_tests/lightweight_self_test.hpp"
#include "self_tests/ocean_self_test.hpp"
#include "self_tests/preferences_self_test.hpp"
#include "self_tests/replay_self_test.hpp"
#include "self_tests/settings_self_test.hpp"
#include "self_tests/debug_log_self_test.hpp"
#include "self_tests/device_intelligence_self_test.hpp"
#include "self_tests/warning_settings_self_test.hpp"
#include "self_tests/dmdata_settings_self_test.hpp"
#include "self_tests/shell_self_test.hpp"
#include "self_tests/speech_self_test.hpp"
#include "self_tests/station_link_self_test.hpp"
#include "self_tests/station_worker_self_test.hpp"
#include "self_tests/observation_map_self_test.hpp"
#include "self_tests/observation_simulation_self_test.hpp"
#include "self_tests/update_self_test.hpp"
#include "self_tests/wallpaper_self_test.hpp"
#include "self_tests/weather_self_test.hpp"
#include "self_tests/windows_self_test.hpp"
#include "shell/front_end_assets.hpp"
#include "shell/gtk/error_dialog.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/lib.hpp"
#include "support/endpoints.hpp"

namespace {

using namespace quorvel;

// One row of the table below. A hook gets the options by mutable reference, so whatever it changes
// there is in place when main later hands them to app::run. The last argument is the value of the
// variable, converted from a C string for the call.
struct SelfTestHook {
    // Passed straight to std::getenv, which needs a null-terminated name; a string literal meets
    // that and keeps the table constexpr.
    const char* variable;
    // A plain function pointer, so a row can only name a free function or static member with
    // exactly this signature; a callable with captured state does not fit.
    void (*install)(app::RunOptions&, const std::shared_ptr<shell::GtkShell>&, const std::string&);
};

// Installed in this order, each when its variable is set and not empty.
constexpr SelfTestHook kSelfTestHooks[] = {
    {"QUORVEL_SELF_TEST",                       self_tests::install_end_to_end_self_test},
    {"QUORVEL_SELF_TEST_WINDOWS",               self_tests::install_windows_self_test},
    {"QUORVEL_SELF_TEST_PREFERENCES",           self_tests::install_preferences_self_test},
    {"QUORVEL_SELF_TEST_SHELL",                 self_tests::install_shell_self_test},
    {"QUORVEL_SELF_TEST_LIGHTWEIGHT",           self_tests::install_lightweight_self_test},
    {"QUORVEL_SELF_TEST_LIGHTWEIGHT_COUNTDOWN", self_tests::install_lightweight_countdown_self_test},
    {"QUORVEL_SELF_TEST_WALLPAPER",             self_tests::install_wallpaper_self_test},
    {"QUORVEL_SELF_TEST_EEW",                   self_tests::install_eew_self_test},
    {"QUORVEL_SELF_TEST_CLOCK",                 self_tests::install_clock_self_test},
    {"QUORVEL_SELF_TEST_AUDIO",                 self_tests::install_audio_self_test},
    {"QUORVEL_SELF_TEST_SETTINGS",              self_tests::install_settings_self_test},
    {"QUORVEL_SELF_TEST_WARNING_SETTINGS",      self_tests::install_warning_settings_self_test},
    {"QUORVEL_SELF_TEST_DMDATA_SETTINGS",       self_tests::install_dmdata_settings_self_test},
    {"QUORVEL_SELF_TEST_DMDATA",                self_tests::install_dmdata_self_test},
    {"QUORVEL_SELF_TEST_SPEECH",                self_tests::install_speech_self_test},
    {"QUORVEL_SELF_TEST_WEATHER",               self_tests::install_weather_self_test},
    {"QUORVEL_SELF_TEST_FRONT_END",             self_tests::install_front_end_config_self_test},
    {"QUORVEL_SELF_TEST_STATION_WORKER",        self_tests::install_station_worker_self_test},
    {"QUORVEL_SELF_TEST_HYPOCENTRE",            self_tests::install_hypocentre_self_test},
    {"QUORVEL_SELF_TEST_SELF_SENSING",          self_tests::install_self_sensing_self_test},
    {"QUORVEL_SELF_TEST_SELF_SENSING_SPEECH",   self_tests::install_self_sensing_speech_self_test},
    {"QUORVEL_SELF_TEST_ACCOUNT",               self_tests::install_account_self_test},
    {"QUORVEL_SELF_TEST_REPLAY",                self_tests::install_replay_self_test},
    {"QUORVEL_SELF_TEST_CATALOGUE",             self_tests::install_catalogue_self_test},
    {"QUORVEL_SELF_TEST_CLEAR",                 self_tests::install_clear_data_self_test},
    {"QUORVEL_SELF_TEST_HOME",                  self_tests::install_home_self_test},
    {"QUORVEL_SELF_TEST_FIRST_RUN",             self_tests::install_first_run_self_test},
    {"QUORVEL_SELF_TEST_UPDATE",                self_tests::install_update_self_test},
    {"QUORVEL_SELF_TEST_AVATAR",                self_tests::install_avatar_self_test},
    {"QUORVEL_SELF_TEST_DEBUG_LOG",             self_tests::install_debug_log_self_test},
    {"QUORVEL_SELF_TEST_EEW_TEST_TOOL",         self_tests::install_eew_test_tool_self_test},
    {"QUORVEL_SELF_TEST_OCEAN",                 self_tests::install_ocean_self_test},
    {"QUORVEL_SELF_TEST_DEVICE_INTELLIGENCE",   self_tests::install_device_intelligence_self_test},
    {"QUORVEL_SELF_TEST_EEW_HISTORY",           self_tests::install_eew_history_self_test},
    {"QUORVEL_SELF_TEST_OBSERVATION_MAP",       self_tests::install_observation_map_self_test},
    {"QUORVEL_SELF_TEST_OBSERVATION_SIMULATION", self_tests::install_observation_simulation_self_test},
    {"QUORVEL_SELF_TEST_GROUND_MOTION",         self_tests::install_ground_motion_self_test},
    {"QUORVEL_SELF_TEST_EARTHQUAKE_PAGE",       self_tests::install_earthquake_page_self_test},
    {"QUORVEL_SELF_TEST_STATION_LINK",          self_tests::install_station_link_self_test},
};

}  // namespace

// Runs the start-up steps in a fixed order: endpoints, window shell, options, hooks, then
// app::run. A failure before app::run is printed to stderr and ends the process with a nonzero
// status, since the GTK message box is plugged in only once the shell exists.
int main(int argc, char** argv) {
    // Handled before endpoints and shell, so a process that report_restarted_instance recognises
    // ends with 0 without opening a window. When it returns false, start-up goes on and the first
    // row of the table installs the hook for the same variable. getenv gives null for an unset
    // variable, hence the null test before the dereference; an empty value counts as unset.
    if (const char* report = std::getenv("QUORVEL_SELF_TEST"); report && *report) {
        if (self_tests::report_restarted_instance(report)) return 0;
    }
    // Window class and desktop entry share the application identifier.
    g_set_prgname(platform::kApplicationIdentifier);

    if (auto loaded = init_endpoints(); !loaded) {
        std::cerr << "failed to load endpoints: " << loaded.error() << std::endl;
        return 1;
    }
    // This local keeps its own reference to the shell until main returns, so the shell outlives
    // the options that are moved into app::run.
    auto shell = shell::GtkShell::create();
    if (!shell) {
        std::cerr << "failed to open main window: " << shell.error() << std::endl;
        return app::kStartupFailureStatus;
    }

    // Filled completely before the hooks run. An assignment moved below the hook loop would
    // overwrite what a hook had put in the same field.
    app::RunOptions options;
    options.shell = *shell;
    options.platform = app::default_platform_services();
    // Skips argv[0], the program name. With argc 3 the range argv + 1 to argv + 3 yields two
    // arguments; with argc 1 it is empty.
    options.platform.arguments.assign(argv + 1, argv + argc);
    // The local variable shell does not hide the namespace here, because name lookup before ::
    // ignores variables.
    options.platform.error_box = std::make_shared<shell::GtkErrorBox>();
    options.subsystems = app::default_subsystems();
    // Only stored here: the embedded page assets and icon are fetched when the callback is
    // invoked. It captures nothing, so it stays valid after options has been moved.
    options.build_context = [] {
        return app::build_app_context(embedded::front_end_assets(), embedded::application_icon_png());
    };
    // The loop does not stop at a match, so several hooks can be active in one run. Each sees the
    // options as the earlier rows left them, which makes the table order matter when two hooks
    // touch the same field.
    for (const auto& hook : kSelfTestHooks) {
        if (const char* report = std::getenv(hook.variable); report && *report) hook.install(options, *shell, report);
    }

    // Copied before the move below, which leaves options with unspecified contents. Since the
    // hooks have already run, a restart gets the argument list as they left it.
    std::vector<std::string> arguments = options.platform.arguments;
    int code = app::run(std::move(options));
    // Reached after app::run has returned. A return from restart_executable is itself treated as
    // the failure: its error is read without testing for success, and the process then ends with 1
    // instead of the restart code.
    if (code == app::kRestartExitCode) {
        auto restarted = platform::restart_executable(arguments);
        std::cerr << "failed to restart: " << restarted.error() << std::endl;
        return 1;
    }
    // Other codes from app::run become the process exit status unchanged.
    return code;
}
