// The commands of the auxiliary windows and the diagnostics export. Their
// arguments and calling window were checked against the command table before.

#include <chrono>

#include "core/command_handlers.hpp"
#include "core/context.hpp"
#include "core/facilities.hpp"
#include "app/runtime_info.hpp"
#include "desktop/auxiliary_windows.hpp"
#include "desktop/diagnostics.hpp"
#include "desktop/update.hpp"
#include "platform/file_revealer.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_spawner.hpp"

namespace quorvel::desktop {

// There are two levels here: a failed read ends the command, while an absent section is passed on
// as an empty optional and opens the plain settings page. The calling window is the one whose
// web-view environment the new window shares.
app::Answer handle_open_settings_window(app::Call& call) {
    auto section = call.optional_arg<std::string>("section");
    if (!section) return std::move(section).take_error();
    return app::answer_of(open_settings_window(call.app().shell(), call.window(), *section));
}

app::Answer handle_open_developer_settings_window(app::Call& call) {
    return app::answer_of(open_developer_settings_window(call.app().shell()));
}

app::Answer handle_open_eew_test_window(app::Call& call) {
    return app::answer_of(open_eew_test_window(call.app().shell()));
}

app::Answer handle_focus_eew_test_map(app::Call& call) {
    return app::answer_of(focus_eew_test_map(call.app().shell(), call.window()));
}

namespace {

// Folders supplied through the facilities take precedence over the platform's own. `facilities`
// stays in scope until the call is done, as `folders` may refer to something reached through it.
Result<std::filesystem::path> downloads_folder(const app::App& app) {
    auto facilities = app.facilities();
    const platform::KnownFolders& folders =
        facilities && facilities->folders ? *facilities->folders : platform::known_folders();
    return folders.downloads();
}

}  // namespace

// Runs on the blocking pool: reading, checking and writing happen right here.
app::Answer handle_export_preview_diagnostics(app::Call& call) {
    // Reading settles the shape and types, validation the permitted values. Both come before the
    // disk is touched, so a refused record does not even create the folder.
    auto record = call.record_arg("data", read_preview_diagnostics);
    if (!record) return std::move(record).take_error();
    if (auto valid = validate_preview_diagnostics(*record); !valid) return std::move(valid).take_error();
    auto downloads = downloads_folder(call.app());
    if (!downloads) return std::move(downloads).take_error();
    // A fresh account may not have the folder yet.
    std::error_code ignored;
    // The error can be dropped because a folder that is still missing makes the file's creation
    // fail, and that failure is reported.
    std::filesystem::create_directories(*downloads, ignored);
    return app::answer_of(write_diagnostics_export(call.state<DiagnosticsExportState>(), *downloads, *record,
                                                   std::chrono::system_clock::now()));
}

// The path comes from the state and not from the caller. The outer result fails when the state
// cannot be locked; the inner optional is empty while no export has been stored.
app::Answer handle_reveal_preview_diagnostics(app::Call& call) {
    auto last = call.state<DiagnosticsExportState>().last_export();
    if (!last) return std::move(last).take_error();
    if (!*last) return fail(kNothingExportedMessage);
    return app::answer_of(reveal_diagnostics_file(**last, platform::file_revealer()));
}

namespace {

Result<nlohmann::ordered_json> install_update(app::Call& call, const std::string& expected_version,
                                              const shell::Channel& on_progress) {
    auto context = call.app().context();
    if (!context) return fail("application context unavailable");
    auto settings = update_settings_of_build(context->identity.version_text);
    if (!settings) return std::move(settings).take_error();
    // The sink gets its own copy of the channel and the time at which the installation began.
    ProgressSink progress([on_progress](std::string message) { on_progress.send_text(std::move(message)); },
                          std::chrono::steady_clock::now());
    // The quit action captures this handle, which keeps the shell alive for as long as the action
    // exists.
    std::shared_ptr<shell::Shell> shell = call.app().shell_handle();
    InstallActions actions{platform::process_spawner(), [shell] { app::quit_application(*shell); }};
    return check_and_install_update(*settings, expected_version, progress, actions);
}

}  // namespace

// Looks at the flag without taking it. Another installation may start between this check and the
// handler, so the handler has to acquire the flag itself.
Status check_install_app_update(const app::Call&) {
    if (UpdateInProgressGuard::held_now()) return fail(std::string(kUpdateInProgress));
    return {};
}

// Runs in the downloads lane of the blocking pool, which is the installation's
// worker. The flag is released however the installation ends, a throwing one
// included.
app::Answer handle_install_app_update(app::Call& call) {
    auto expected_version = call.arg<std::string>("expectedVersion");
    if (!expected_version) return std::move(expected_version).take_error();
    auto on_progress = call.channel_arg("onProgress");
    if (!on_progress) return std::move(on_progress).take_error();
    // Taken after the arguments are read, so a malformed call does not occupy the flag. It is
    // declared outside the try block and is therefore still held while a caught exception is
    // turned into an answer.
    auto in_progress = UpdateInProgressGuard::try_acquire();
    if (!in_progress) return fail(std::string(kUpdateInProgress));
    try {
        return app::answer_of(install_update(call, *expected_version, *on_progress));
    } catch (const std::exception& error) {
        return fail(std::string("更新任务异常结束：") + error.what());
    } catch (...) {
        return fail("更新任务异常结束");
    }
}

}  // namespace quorvel::desktop
