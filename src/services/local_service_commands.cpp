// The command glue of the local-service requests: arguments and the calling
// window come from the dispatcher, the work from local_services and
// local_observations.

#include "app/command_handlers.hpp"
#include "services/local_observations.hpp"
#include "services/local_services.hpp"

namespace quorvel::services {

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

}  // namespace quorvel::services
