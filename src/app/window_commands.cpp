// The commands of the main window's lifecycle and geometry, runtime information,
// quitting and clearing local data.

#include <nlohmann/json.hpp>

#include "app/account_session.hpp"
#include "core/command_handlers.hpp"
#include "core/facilities.hpp"
#include "app/lifecycle.hpp"
#include "app/main_window.hpp"
#include "app/runtime_info.hpp"
#include "core/subsystem_hooks.hpp"

namespace quorvel::embedded {
// A const at namespace scope is local to its file by default, so extern is needed to refer to a
// definition elsewhere.
extern const bool update_signing_key_is_throw_away;
}

namespace quorvel::app {
namespace {

// Ties the steps of clear_local_app_data to the running application. A hook that a subsystem did
// not provide leaves its field empty, instead of being wrapped in a function that would throw when
// called.
LocalDataClearing local_data_clearing(const AppHandle& app) {
    auto facilities = app->facilities();
    // Without facilities or subsystems an empty set of hooks stands in, so the tests below need no
    // null check of their own.
    auto subsystems = facilities && facilities->subsystems ? facilities->subsystems
                                                           : std::make_shared<const SubsystemHooks>();
    LocalDataClearing clearing;
    if (subsystems->reset_dmdata_credentials) {
        // The captures are by value, so the hooks object stays alive after this function returns.
        clearing.reset_dmdata_credentials = [app, subsystems] { subsystems->reset_dmdata_credentials(app); };
    }
    if (subsystems->forget_dmdata_api_key) {
        clearing.forget_dmdata_api_key = [app, subsystems] { return subsystems->forget_dmdata_api_key(app); };
    }
    clearing.clear_saved_account_token = [] { return clear_saved_account_token(platform::credential_store()); };
    if (subsystems->shutdown_local_services) {
        clearing.shutdown_local_services = [app, subsystems] { subsystems->shutdown_local_services(app); };
    }
    if (subsystems->stop_debug_logger) {
        clearing.stop_debug_logger = [app, subsystems] { subsystems->stop_debug_logger(app); };
    }
    // The folders and credentials are plain pointers that the record does not own; what they point
    // to must outlive the clearing.
    clearing.folders = facilities && facilities->folders ? facilities->folders : &platform::known_folders();
    clearing.credentials = &platform::credential_store();
    return clearing;
}

}  // namespace

Answer handle_get_main_window_geometry(Call& call) {
    auto geometry = main_window_geometry(call.app().shell());
    if (!geometry) return std::move(geometry).take_error();
    return AnswerValue(main_window_geometry_json(*geometry));
}

Answer handle_set_main_window_size(Call& call) {
    auto size = call.record_arg("size", read_window_size);
    // A size that cannot be read is answered with its error before the window or the preferences
    // are touched.
    if (!size) return std::move(size).take_error();
    return answer_of(set_main_window_size(call.app().shell(), main_window_preferences(call.app()), *size));
}

Answer handle_hide_main_window(Call& call) { return answer_of(hide_main_window(call.app())); }

Answer handle_request_main_window_close(Call& call) { return answer_of(request_main_window_close(call.app())); }

Answer handle_request_balanced_memory_standby(Call& call) {
    return answer_of(request_balanced_memory_standby(call.app_handle()));
}

Answer handle_restart_application(Call& call) {
    // The restart call yields no status here, so the answer is null.
    restart_application(call.app());
    return AnswerValue(nullptr);
}

Answer handle_reveal_main_window_for_alert(Call& call) {
    return answer_of(reveal_main_window_for_alert(call.app_handle()));
}

Answer handle_get_runtime_info(Call& call) {
    // Holding the shared pointer locally keeps the context alive while its identity is read. If no
    // context has been set, a default identity is used.
    auto context = call.app().context();
    return AnswerValue(get_runtime_info(context ? context->identity : AppIdentity{},
                                        embedded::update_signing_key_is_throw_away));
}

Answer handle_get_app_memory_usage(Call&) { return answer_of(get_app_memory_usage(platform::process_memory())); }

Answer handle_quit_application(Call& call) {
    quit_application(call.app().shell());
    return AnswerValue(nullptr);
}

Answer handle_clear_local_app_data(Call& call) {
    // The temporary record lives until the whole expression ends, so passing it by reference is
    // valid for the entire clearing.
    return answer_of(clear_local_app_data(local_data_clearing(call.app_handle())));
}

}  // namespace quorvel::app
