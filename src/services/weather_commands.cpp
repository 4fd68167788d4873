// The command glue of the weather commands: arguments, the calling window and
// the managed states come from the dispatcher, the work from weather_requests
// and weather_setup.

#include <nlohmann/json.hpp>

#include "core/command_handlers.hpp"
#include "core/facilities.hpp"
#include "app/network_time.hpp"
#include "services/local_config.hpp"
#include "services/weather_requests.hpp"
#include "services/weather_setup.hpp"
#include "support/clock.hpp"

namespace quorvel::services {
namespace {

// The returned function looks the directory up when it is called, so a failure surfaces there. It
// captures a bare pointer, so the folders must outlive it; without folders among the app's
// facilities, the platform's own are used.
std::function<Result<std::filesystem::path>()> config_dir_of(const app::App& app) {
    auto facilities = app.facilities();
    const platform::KnownFolders* folders =
        facilities && facilities->folders ? facilities->folders : &platform::known_folders();
    return [folders] { return local_config_dir(*folders); };
}

// Falls back to the uncorrected system clock when the app holds no NetworkTime state. The time is
// read at each call of the returned function, not when it is built.
std::function<std::int64_t()> corrected_clock_of(const app::App& app) {
    auto clock = app.state<NetworkTime>();
    if (!clock) return [] { return utc_now_ms(); };
    return [clock] { return clock->corrected_now(); };
}

}  // namespace

// Arguments and state are checked before the call is deferred, so those failures are returned
// directly and the first bad argument decides the error.
app::Answer handle_native_weather_request(app::Call& call) {
    WeatherRequest request;
    request.window = call.window();
    auto id = call.arg<std::string>("requestId");
    if (!id) return std::move(id).take_error();
    auto provider = call.arg<std::string>("provider");
    if (!provider) return std::move(provider).take_error();
    auto path = call.arg<std::string>("path");
    if (!path) return std::move(path).take_error();
    auto query = call.arg<QueryParameters>("query");
    if (!query) return std::move(query).take_error();
    auto services = call.app().state<LocalServices>();
    if (!services) return fail(kRequestStateUnavailable);
    request.request_id = std::move(id).value();
    request.provider = std::move(provider).value();
    request.path = std::move(path).value();
    request.query = std::move(query).value();

    const WeatherRequestContext context{services, &open_meteo_hosts(), config_dir_of(call.app()),
                                        corrected_clock_of(call.app())};
    // From here the outcome travels through `resolver`, which the callback holds by copy because
    // the request may finish after this function has returned.
    auto resolver = call.defer();
    native_weather_request(context, std::move(request), [resolver](Result<std::string> answer) {
        if (answer) {
            resolver.resolve_text(std::move(answer).value());
        } else {
            resolver.reject(answer.error());
        }
    });
    // Returned without waiting for the request; its text or error reaches the caller through
    // `resolver`.
    return app::AnswerValue(nullptr);
}

app::Answer handle_weather_setup_request(app::Call& call) {
    auto action_text = call.arg<std::string>("action");
    if (!action_text) return std::move(action_text).take_error();
    auto action = weather_setup_action(*action_text);
    // An action text that weather_setup_action does not know is reported as a bad "action"
    // argument, before `setup` is read.
    if (!action) return fail(call.invalid_args("action", "unknown variant `" + *action_text + "`"));
    auto setup = call.optional_arg<nlohmann::json>("setup");
    if (!setup) return std::move(setup).take_error();
    auto services = call.app().state<LocalServices>();
    if (!services) return fail(kRequestStateUnavailable);

    const WeatherSetupContext context{services, config_dir_of(call.app()), corrected_clock_of(call.app()), nullptr};
    // Unlike the weather request, this one is not deferred: the status text or the error is the
    // handler's own return value.
    auto status = weather_setup_request(context, call.window(), *action, *setup);
    if (!status) return std::move(status).take_error();
    return app::AnswerValue::from_text(std::move(status).value());
}

}  // namespace quorvel::services
