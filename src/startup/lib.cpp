/*
 * Drives the process from its first clock reading to the end of the event loop, and supplies the
 * default platform services. Each stage of Startup either lets the next one begin or yields an
 * exit status that ends the run. The network clock feeds the station monitor, and both then become
 * managed states of the App beside its facilities. The shell is built from that App and the
 * application context, and reaches the App again through weakly held callbacks. Order matters: the
 * facilities must be set before the shell is built, because build_shell reads them back.
 */
#include "startup/lib.hpp"

#include <cstring>
#include <iostream>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "alerting/app_audio.hpp"
#include "alerting/cloud_tts.hpp"
#include "alerting/eew_notifications.hpp"
#include "alerting/lightweight_state.hpp"
#include "app/debug_logging.hpp"
#include "core/dispatcher.hpp"
#include "app/network_time.hpp"
#include "core/facilities.hpp"
#include "core/context.hpp"
#include "startup/front_end_config.hpp"
#include "startup/setup.hpp"
#include "dmdata/dmdata.hpp"
#include "desktop/auxiliary_windows.hpp"
#include "desktop/diagnostics.hpp"
#include "feeds/map_feeds.hpp"
#include "platform/autostart.hpp"
#include "platform/libnotify_notifier.hpp"
#include "app/notification_identity.hpp"
#include "platform/random_source.hpp"
#include "platform/single_instance.hpp"
#include "services/local_services.hpp"
#include "stations/station_reaction_detector.hpp"
#include "support/endpoints.hpp"
#include "platform/stack_thread.hpp"
#include "support/base64.hpp"
#include "support/logger.hpp"

namespace quorvel::app {
namespace {

// Takes the error lines when the caller supplied no error_line hook.
constexpr Logger kStartupLog{"startup"};

namespace fs = std::filesystem;

// 8 * 1024 * 1024 is 8,388,608 bytes. The abort message in build_context_on_large_stack spells out
// "8MiB", so the two must change together.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Carries one launch's state from stage to stage. The exit callback of the event loop captures
// `this`, which works because shell->run() returns before this object goes; the callbacks stored
// in the facilities, the managed states and the shell's set-up copy what they need instead.
class Startup {
public:
    // Keeps references only, so the options must outlive this object. subsystems_ is an alias of
    // options.subsystems, not a second copy.
    explicit Startup(RunOptions& options) : options_(options), subsystems_(options.subsystems) {}

    int run();

private:
    // Call sites name a step before doing its work, so after a failed start the last name traced
    // points at the stage that stopped.
    void step(std::string_view name) const {
        if (options_.trace) options_.trace(name);
    }
    void error_line(const std::string& line) const {
        if (options_.error_line) {
            options_.error_line(line);
        } else {
            kStartupLog.line(line);
        }
    }
    // Writes the line and hands back 101, so that a stage can report and end start-up in one
    // return statement.
    int abort_with(const std::string& line) const {
        error_line(line);
        return kStartupAbortStatus;
    }

    // The stages in the order run() takes them. A stage that returns an exit
    // status ends the start-up with it.
    std::optional<int> start_network_time(std::int64_t start_ms, std::chrono::steady_clock::time_point monotonic);
    std::optional<int> start_station_monitor();
    std::optional<int> register_facilities(const AppHandle& app);
    void register_managed_states(const AppHandle& app);
    // Sets `status` only when it returns no context; with a context, `status` keeps the value it
    // came in with.
    std::optional<AppContext> build_context_on_large_stack(int& status);
    Status build_shell(const AppHandle& app, const AppContext& context);
    std::optional<int> set_up_after_shell_build(const AppHandle& app);
    int run_event_loop(const AppHandle& app);

    // The six facilities, in their order; the single instance ends a second launch.
    std::optional<int> register_single_instance(const AppHandle& app, Facilities& facilities,
                                                const Result<fs::path>& configuration);
    void register_window_state(Facilities& facilities, const Result<fs::path>& configuration) const;
    void register_autostart(Facilities& facilities, const Result<fs::path>& configuration) const;
    void register_opener(Facilities& facilities) const;
    void register_notifications(Facilities& facilities) const;
    void register_processes(Facilities& facilities) const;
    // How commands and threads report after start-up: error lines and the start-up error box.
    void register_reports(Facilities& facilities) const;
    // The record handed to pages; frontend.json is read here, once.
    std::function<std::optional<std::string>(const std::string&)> page_configuration() const;

    RunOptions& options_;
    Subsystems& subsystems_;
    // Both are created before the App exists and are held here until register_managed_states
    // shares them with it.
    std::shared_ptr<NetworkTime> clock_;
    std::shared_ptr<stations::StationMonitor> monitor_;
};

int Startup::run() {
    const auto& platform = options_.platform;
    step("start-time");
    // The wall clock and the monotonic clock are read back to back, so the network clock starts
    // from two readings of practically the same moment. Slow work placed between them would put
    // the pair out of step.
    const std::int64_t start_ms = platform.time->unix_ms();
    const auto monotonic = platform.time->monotonic();

    if (auto ended = start_network_time(start_ms, monotonic)) return *ended;
    if (auto ended = start_station_monitor()) return *ended;

    auto app = std::make_shared<App>(options_.shell);
    // A second launch leaves here with status 0, before managed states, context or shell are made.
    if (auto ended = register_facilities(app)) return *ended;
    register_managed_states(app);

    step("handlers");
    int status = 0;
    auto context = build_context_on_large_stack(status);
    if (!context) return status;
    // The App gets its own copy because build_shell below still reads this one.
    app->set_context(std::make_shared<const AppContext>(*context));

    step("shell");
    if (auto built = build_shell(app, *context); !built) {
        return abort_with("error while building Quorvel Weather: " + built.error());
    }

    if (auto ended = set_up_after_shell_build(app)) return *ended;
    // Reached only when the whole set-up succeeded, so the hook sees an App with facilities,
    // states, context and a built shell.
    if (options_.on_ready) options_.on_ready(app);
    return run_event_loop(app);
}

// Creates the clock before starting its synchronisation, so clock_ is already set for the station
// monitor and the managed states that follow.
std::optional<int> Startup::start_network_time(std::int64_t start_ms,
                                               std::chrono::steady_clock::time_point monotonic) {
    step("network-time");
    clock_ = subsystems_.create_network_time(start_ms, monotonic);
    if (auto started = subsystems_.start_network_time_sync(clock_); !started) {
        return abort_with("failed to start the network time thread: " + started.error());
    }
    return std::nullopt;
}

// Must run after start_network_time, because the monitor is created with clock_ and takes its time
// from it.
std::optional<int> Startup::start_station_monitor() {
    step("station-monitor");
    monitor_ = subsystems_.create_station_monitor(clock_);
    if (auto started = subsystems_.start_station_monitor(monitor_); !started) {
        return abort_with("failed to start AnyShake station monitor: " + started.error());
    }
    return std::nullopt;
}

// Turns the set-up's variant into an exit status. Monostate gives none and start-up goes on; an
// abort failure writes its message and gives 101; a fatal failure is shown to the user, closes the
// windows and gives 1.
std::optional<int> Startup::set_up_after_shell_build(const AppHandle& app) {
    step("setup");
    auto set_up = set_up_after_build(app, options_);
    const auto* failure = std::get_if<SetupFailure>(&set_up);
    if (!failure) return std::nullopt;
    if (failure->kind == SetupFailure::Kind::abort) return abort_with(failure->message);
    show_startup_error(options_, failure->message);
    options_.shell->close_all_windows();
    return kStartupFailureStatus;
}

// Fills one Facilities record and gives it to the App only when it is complete; a second launch
// returns before that. The configuration folder is looked up once and the result, good or failed,
// is passed to the three stages that depend on it.
std::optional<int> Startup::register_facilities(const AppHandle& app) {
    auto facilities = std::make_shared<Facilities>();
    auto configuration = options_.platform.folders->configuration();
    if (auto ended = register_single_instance(app, *facilities, configuration)) return *ended;
    register_window_state(*facilities, configuration);
    register_autostart(*facilities, configuration);
    register_opener(*facilities);
    register_notifications(*facilities);
    register_processes(*facilities);
    // A const copy is taken here, so later changes to the options' entries do not reach code that
    // goes through the facilities.
    facilities->subsystems = std::make_shared<const Subsystems>(subsystems_);
    facilities->folders = options_.platform.folders;
    register_reports(*facilities);
    app->set_facilities(std::move(facilities));
    return std::nullopt;
}

// Returns 0 for a launch that handed over to a running instance and no status otherwise. A missing
// folder or a failed acquire costs one error line, and start-up goes on with single_instance left
// empty.
std::optional<int> Startup::register_single_instance(const AppHandle& app, Facilities& facilities,
                                                     const Result<fs::path>& configuration) {
    const auto& platform = options_.platform;
    step("facility:single-instance");
    // A runtime folder function supplied by the caller takes the place of the platform's own
    // lookup.
    auto folder = platform.runtime_folder ? platform.runtime_folder() : platform::runtime_folder();
    if (!folder || !configuration) {
        // When both lookups failed, the runtime folder's error is the one reported.
        error_line("failed to set up the single running instance: " +
                   (!folder ? folder.error() : configuration.error()));
        return std::nullopt;
    }
    // Held weakly because the instance that receives this callback is itself kept in the App's
    // facilities; a strong pointer would let the two keep each other alive.
    std::weak_ptr<App> weak = app;
    auto leave = subsystems_.leave_lightweight_mode;
    auto shell = options_.shell;
    // The second launch's command line and working folder are not used.
    auto on_hand_over = [weak, leave, shell](platform::HandOver) {
        // The work is passed to the main thread and the App is looked up there, so an App that
        // ends in between is simply skipped.
        shell->run_on_main([weak, leave] {
            if (auto running = weak.lock()) leave(running);
        });
    };
    auto instance = platform::SingleInstance::acquire(
        platform::instance_socket_path(*folder, *configuration),
        platform::HandOver{platform.arguments, platform.working_folder}, on_hand_over);
    if (!instance) {
        error_line("failed to set up the single running instance: " + instance.error());
    } else if ((*instance)->role() == platform::SingleInstance::Role::secondary) {
        step("handed-over");
        return 0;
    } else {
        // Keeping the handle in the facilities holds the running-instance role until
        // run_event_loop resets it.
        facilities.single_instance = std::move(instance).value();
    }
    return std::nullopt;
}

// Without a configuration folder window_state stays null, and build_shell passes that null on to
// the shell.
void Startup::register_window_state(Facilities& facilities, const Result<fs::path>& configuration) const {
    step("facility:window-state");
    if (configuration) {
        facilities.window_state =
            std::make_shared<shell::WindowStateStore>(*configuration / shell::kWindowStateFileName);
    }
}

void Startup::register_autostart(Facilities& facilities, const Result<fs::path>& configuration) const {
    const auto& platform = options_.platform;
    step("facility:autostart");
    // Without a configuration folder the autostart facility stays null; the tray is later created
    // with whatever is stored here.
    if (configuration) {
        // The autostart folder is a sibling of the application's own folder: a configuration
        // folder of /home/u/.config/app gives /home/u/.config/autostart.
        facilities.autostart = std::make_shared<platform::XdgAutostart>(
            *platform.desktop_entries, configuration->parent_path() / "autostart", platform.executable,
            subsystems_.translate("app.name"));
    }
}

void Startup::register_opener(Facilities& facilities) const {
    step("facility:opener");
    facilities.opener = std::make_shared<platform::Opener>(*options_.platform.processes);
}

// A missing notifier is replaced by the unavailable notifier, so the plain notifier and the queue
// around it work on the same object. The audio output has no such replacement and is passed on as
// given, null included.
void Startup::register_notifications(Facilities& facilities) const {
    const auto& platform = options_.platform;
    step("facility:notifications");
    facilities.notifier = platform.notifier ? platform.notifier : platform::unavailable_notifier();
    facilities.notifications = std::make_shared<platform::NotificationQueue>(facilities.notifier);
    facilities.audio_out = platform.audio_out;
}

void Startup::register_processes(Facilities& facilities) const {
    step("facility:processes");
    facilities.processes = options_.platform.processes;
}

// Both functions own copies of the hooks they call, since the facilities are shared with the App
// and are used from other threads.
void Startup::register_reports(Facilities& facilities) const {
    auto error_line = options_.error_line;
    facilities.error_line = [error_line](const std::string& line) {
        if (error_line) {
            error_line(line);
        } else {
            kStartupLog.line(line);
        }
    };
    // An opening of the main window reports from its own thread: the line is
    // written at once, the message box is shown by the main thread.
    auto report = facilities.error_line;
    auto error_box = options_.platform.error_box;
    auto translate = subsystems_.translate;
    // Held weakly, so the facilities do not keep the shell alive.
    std::weak_ptr<shell::ShellHost> shell = options_.shell;
    facilities.show_startup_error = [report, error_box, translate, shell](const std::string& error) {
        const std::string sentence = "failed to open main window: " + error;
        report(sentence);
        // The line has been written by now, so the failure is still reported when there is no
        // error box or the shell is gone.
        auto running = shell.lock();
        if (!error_box || !running) return;
        // The caption is worked out on the calling thread; only the box itself waits for the main
        // thread.
        std::string caption = translate ? translate("app.name") : "Quorvel Weather";
        running->run_on_main([error_box, caption, sentence] { error_box->show(caption, sentence); });
    };
}

// Registers the shared objects that other code fetches by type with app->state<T>(). It runs
// before the shell is built, so commands and window events find them from the first call.
void Startup::register_managed_states(const AppHandle& app) {
    step("managed-states");
    const platform::KnownFolders* folders = options_.platform.folders;
    // The logger gets a function instead of a path, which leaves the folder lookup and its
    // possible failure to the logger. Without known folders the function falls back to the default
    // log folder.
    app->manage("DebugLogger", std::make_shared<DebugLogger>([folders]() -> Result<std::filesystem::path> {
                    if (!folders) return default_log_folder();
                    return folders->logs();
                }));
    app->manage("DiagnosticsExportState", std::make_shared<desktop::DiagnosticsExportState>());
    // This is the same clock the station monitor was created with, so both follow one correction.
    app->manage("NetworkTime", clock_);
    app->manage("LocalServices", std::make_shared<services::LocalServices>(HttpClientOptions{endpoints().ca_file()}));
    app->manage("CloudTtsState", std::make_shared<alerting::CloudTtsState>());
    app->manage("AppAudioState", std::make_shared<alerting::AppAudioState>());
    app->manage("LightweightModeState", std::make_shared<alerting::LightweightModeState>());
    app->manage("EewNotificationState", std::make_shared<alerting::EewNotificationState>());
    app->manage("MainWindowStandbyState", std::make_shared<MainWindowStandbyState>());
    app->manage("StationMonitor", monitor_);
    // Warnings are judged by the network-corrected clock: a PC clock minutes or
    // hours off must neither refuse current warnings nor take stale ones.
    std::function<std::int64_t()> eew_clock;
    // The function owns a share of the clock, so the clock lives as long as the hub can ask it.
    // Without a clock the hub receives an empty function.
    if (clock_) eew_clock = [clock = clock_] { return clock->corrected_now(); };
    app->manage("MapFeedHub", std::make_shared<feeds::MapFeedHub>(std::move(eew_clock)));
    app->manage("Dmdata", std::make_shared<dmdata::Dmdata>());
    app->manage("StationReactionDetector", std::make_shared<stations::StationReactionDetector>());
}

// Two failures are told apart: the thread could not be created, or it ran and the builder failed.
// Both set `status` to 101, each with its own message.
std::optional<AppContext> Startup::build_context_on_large_stack(int& status) {
    step("context");
    const auto& build = options_.build_context;
    // The optional stays empty until the thread writes to it. The lambda fills it by reference, so
    // the code below relies on run_on_stack_of returning only after the lambda has finished.
    std::optional<Result<AppContext>> result;
    auto ran = platform::run_on_stack_of(kContextStackBytes, [&] {
        // A missing builder becomes an ordinary failed result, so it takes the same path as a
        // builder that reports an error.
        result = build ? build() : Result<AppContext>(fail("no application context"));
    });
    if (!ran) {
        status = abort_with("unable to create thread with 8MiB stack: " + ran.error());
        return std::nullopt;
    }
    if (!*result) {
        error_line("failed to build the application context: " + result->error());
        status = kStartupAbortStatus;
        return std::nullopt;
    }
    return std::move(*result).value();
}

Status Startup::build_shell(const AppHandle& app, const AppContext& context) {
    auto facilities = app->facilities();
    shell::ShellSetup setup;
    setup.application_name = context.identity.identifier;
    setup.permissions = context.permissions;
    // Answers false once the App is gone; otherwise the dispatcher's answer is passed back to the
    // shell.
    setup.invoke = [weak = std::weak_ptr<App>(app)](shell::Invocation&& invocation) {
        auto running = weak.lock();
        if (!running) return false;
        return dispatch_ipc_command(running, std::move(invocation));
    };
    // The handler is copied out of subsystems_, so the shell's callback does not refer to this
    // object.
    setup.on_window_event = [weak = std::weak_ptr<App>(app),
                             handler = subsystems_.on_window_event](shell::WindowEvent& event) {
        if (auto running = weak.lock()) handler(running, event);
    };
    // Each call of the generator draws fresh bytes: 16 of them encode to 24 Base64 characters,
    // padding included.
    setup.pages = std::make_shared<const shell::PageServer>(*context.assets, context.production_policy, [] {
        auto bytes = platform::random_bytes(platform::system_random(), 16);
        return bytes ? base64_encode_standard(*bytes) : std::string();
    });
    setup.icon_png = context.window_icon_png;
    setup.window_state = facilities->window_state;
    // The main window reads its saved maximised state itself when it is built;
    // the auxiliary windows always open centred at their own sizes.
    setup.restore_excluded = {"main", desktop::kSettingsWindowLabel, desktop::kDeveloperSettingsWindowLabel,
                              desktop::kEewTestWindowLabel};
    setup.opener = facilities->opener;
    // The shell's page notifications queue like every other: the main thread never
    // waits for the notification service.
    setup.notifier = facilities->notifications ? platform::queued_notifier(facilities->notifications)
                                               : facilities->notifier;
    setup.page_configuration = page_configuration();
    return options_.shell->build(std::move(setup));
}

// Reads the settings and builds the record text once, then returns a function that hands out
// copies of it. A problem in the file is reported but does not stop start-up; the record is built
// from whatever settings the reading holds, the defaults when there is no folder.
std::function<std::optional<std::string>(const std::string&)> Startup::page_configuration() const {
    FrontEndConfigReading reading;
    const platform::KnownFolders* folders = options_.platform.folders;
    if (auto folder = folders ? folders->configuration() : Result<fs::path>(fail("no folders"))) {
        const fs::path path = *folder / kFrontEndConfigFileName;
        reading = read_front_end_config(path);
        // A style the pages may not load is a configuration error, said at once rather than after a time-out.
        if (auto refused = refuse_unreachable_style(reading.settings, path, page_connect_sources(), endpoints().url("page-mapbox-api"))) {
            // The file's own problem is written first because the refusal is about to take its
            // place. With both present two lines appear: this one, then the refusal.
            if (reading.problem) error_line(*reading.problem);
            reading.problem = std::move(refused);
        }
    }
    if (reading.problem) error_line(*reading.problem);
    // One immutable string is shared by all copies of the returned function, so later edits to the
    // file have no effect on this run.
    auto record = std::make_shared<const std::string>(front_end_record(endpoints(), reading.settings));
    return [record](const std::string& label) -> std::optional<std::string> {
        if (!window_gets_front_end_record(label)) return std::nullopt;
        return *record;
    };
}

int Startup::run_event_loop(const AppHandle& app) {
    step("event-loop");
    auto lightweight_enabled = subsystems_.lightweight_mode_enabled;
    shell::RunEvents events;
    std::weak_ptr<App> weak = app;
    // A request without a code while lightweight mode is on gives false, and the loop is told to
    // stay; a request with code 0 gives true in either mode. If the App is gone the mode counts as
    // off.
    events.exit_requested = [weak, lightweight_enabled](std::optional<int> code) {
        auto running = weak.lock();
        return exit_may_proceed(code, running && lightweight_enabled(running));
    };
    // Runs while shell->run() is still on the stack, so `this` is valid. The debug logger is
    // stopped last, after the receiver, the local services and the socket.
    events.exit = [this, weak] {
        auto running = weak.lock();
        if (!running) return;
        step("exit:stop-global-station-receiver");
        subsystems_.stop_global_station_receiver(running);
        step("exit:shutdown-local-services");
        subsystems_.shutdown_local_services(running);
        step("exit:stop-dmdata-socket");
        subsystems_.stop_dmdata_socket(running);
        step("exit:stop-debug-logger");
        subsystems_.stop_debug_logger(running);
    };
    int code = options_.shell->run(std::move(events));
    // The instance is given up before the process ends or restarts, so a fresh
    // start becomes the running instance at once.
    if (auto facilities = app->facilities()) facilities->single_instance.reset();
    return code;
}

}  // namespace

// Fills in each service except `arguments`, which is left for the caller to set from its command
// line.
PlatformServices default_platform_services() {
    PlatformServices services;
    services.folders = &platform::known_folders();
    services.desktop_entries = &platform::desktop_entries();
    services.processes = &platform::process_spawner();
    services.time = &platform::system_time();
    services.error_box = platform::no_error_box();
    services.runtime_folder = [] { return platform::runtime_folder(); };
    // Must come before the notifier, whose icon path starts from resource_folder. If the
    // executable cannot be found, that folder stays unset and the icon lookup is given an empty
    // optional.
    if (auto executable = platform::executable_path()) {
        services.executable = *executable;
        services.resource_folder = executable->parent_path();
    }
    services.notifier = platform::libnotify_notifier(platform::kApplicationIdentifier,
                                                     application_icon_path(services.resource_folder).string());
    services.audio_out = platform::pulse_audio_out(platform::kApplicationIdentifier);
    std::error_code error;
    // The error_code overload does not throw when the working folder cannot be read, for example
    // because it was deleted; the result is then an empty path.
    services.working_folder = fs::current_path(error).string();
    return services;
}

// Takes the options by value, which keeps them alive for the whole run while Startup refers to
// them. The OpenSSL call comes first because the no-atexit option has to be in place before any
// other use of the library initialises it.
int run(RunOptions options) {
    // Long-lived network tasks run on the runtime's threads and may be inside a TLS
    // handshake when the main thread ends the process; OpenSSL's own clean-up at
    // exit would free its tables under them. The process is ending anyway.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return Startup(options).run();
}

// Writes the line before showing the box, so the text is out even while the box waits for the
// user. It calls the box directly and therefore belongs on the main thread; the facilities'
// function of the same name is the one for other threads.
void show_startup_error(const RunOptions& options, const std::string& error) {
    const std::string sentence = "failed to open main window: " + error;
    if (options.error_line) {
        options.error_line(sentence);
    } else {
        std::cerr << sentence << std::endl;
    }
    if (options.platform.error_box) {
        auto caption = options.subsystems.translate ? options.subsystems.translate("app.name") : "Quorvel Weather";
        options.platform.error_box->show(caption, sentence);
    }
}

// Example: no code with the mode on gives false; no code with the mode off gives true; any code, 0
// included, gives true.
bool exit_may_proceed(std::optional<int> code, bool lightweight_mode_enabled) {
    return code.has_value() || !lightweight_mode_enabled;
}

}  // namespace quorvel::app
