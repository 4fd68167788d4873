// The command glue of the local-service requests: arguments and the calling
// window come from the dispatcher, the work from local_services and
// local_observations.

#include "core/command_handlers.hpp"
#include "core/facilities.hpp"
#include "services/local_config.hpp"
#include "services/local_intelligence.hpp"
#include "services/local_observations.hpp"
#include "services/local_services.hpp"
#include "support/runtime.hpp"

namespace quorvel::services {
namespace {

// The language-model setting of this process, found when the command needs it.
IntelligenceStorageSource intelligence_storage(const app::Call& call) {
    auto facilities = call.app().facilities();
    const platform::KnownFolders* folders =
        facilities && facilities->folders ? facilities->folders : &platform::known_folders();
    // Nothing is looked up yet: the folder is found each time the source is called, and a failure
    // comes back then as that call's error. Only the pointer is captured, so the KnownFolders
    // object has to outlive the source.
    return [folders]() -> Result<IntelligenceStorage> {
        auto folder = local_config_dir(*folders);
        if (!folder) return std::move(folder).take_error();
        return system_intelligence_storage(std::move(folder).value());
    };
}

// A Status holds no value on success, so the page then gets JSON null, and otherwise the error.
void answer_with(const shell::Resolver& resolver, Status outcome) {
    if (outcome) {
        resolver.resolve(nlohmann::json(nullptr));
    } else {
        resolver.reject(outcome.error());
    }
}

}  // namespace

// Answers at once instead of deferring, because cancel_local_request does not wait for the
// transfer to end. The main-window check happens inside that call.
app::Answer handle_cancel_local_request(app::Call& call) {
    auto id = call.arg<std::string>("requestId");
    if (!id) return std::move(id).take_error();
    return app::answer_of(cancel_local_request(call.state<LocalServices>(), call.window(), *id));
}

app::Answer handle_native_observation_request(app::Call& call) {
    auto id = call.arg<std::string>("requestId");
    if (!id) return std::move(id).take_error();
    auto url = call.arg<std::string>("url");
    if (!url) return std::move(url).take_error();
    auto services = call.app().state<LocalServices>();
    if (!services) return fail(kRequestStateUnavailable);
    // Deferring comes after the checks that can fail in this handler, so a missing argument or
    // state is returned as a plain error. From here on the outcome goes through resolver, which
    // the callback holds by copy; the null returned below carries none.
    auto resolver = call.defer();
    native_observation_request(services, observation_allow_list(), call.window(), *id, *url,
                               [resolver](Result<std::string> answer) {
                                   if (answer) {
                                       resolver.resolve_text(std::move(answer).value());
                                   } else {
                                       resolver.reject(answer.error());
                                   }
                               });
    return app::AnswerValue(nullptr);
}

app::Answer handle_intelligence_setup_request(app::Call& call) {
    auto input = call.optional_arg<nlohmann::json>("input");
    if (!input) return std::move(input).take_error();
    auto services = call.app().state<LocalServices>();
    if (!services) return fail(kRequestStateUnavailable);
    auto resolver = call.defer();
    // Blocking: the setup lock is held across file and credential-store work.
    Runtime::instance().spawn_blocking(BlockingLane::setup, [services, resolver, window = call.window(),
                                                             storage = intelligence_storage(call),
                                                             input = std::move(input).value()] {
        auto status = intelligence_setup_request(*services, window, storage, input);
        if (status) {
            resolver.resolve(*status);
        } else {
            resolver.reject(status.error());
        }
    });
    return app::AnswerValue(nullptr);
}

app::Answer handle_native_intelligence_request(app::Call& call) {
    auto id = call.arg<std::string>("requestId");
    if (!id) return std::move(id).take_error();
    auto body = call.arg<nlohmann::json>("body");
    if (!body) return std::move(body).take_error();
    auto channel = call.channel_arg("channel");
    if (!channel) return std::move(channel).take_error();
    auto services = call.app().state<LocalServices>();
    if (!services) return fail(kRequestStateUnavailable);
    auto resolver = call.defer();
    // Two paths lead back to the page: events go through the channel sink, and the final outcome
    // through resolver. Success there is only null, so any content has to travel as events.
    native_intelligence_request(services, call.window(), *id, *body, intelligence_storage(call),
                                channel_event_sink(call.app().shell_handle(), std::move(channel).value()),
                                [resolver](Status outcome) { answer_with(resolver, std::move(outcome)); });
    return app::AnswerValue(nullptr);
}

}  // namespace quorvel::services
