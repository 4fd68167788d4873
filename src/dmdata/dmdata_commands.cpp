/*
 * Checks a command call's arguments, gathers the services the request needs and hands the work to
 * `dmdata_request_async`, which answers later through a deferred resolver. Bad arguments or a
 * missing state are returned as errors before the call is deferred; after that, the callback
 * settles it.
 */
#include "dmdata/dmdata_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/network_time.hpp"
#include "dmdata/dmdata_request.hpp"
#include "feeds/map_feeds.hpp"
#include "support/endpoints.hpp"

namespace quorvel::dmdata {

app::Answer handle_dmdata_request(app::Call& call) {
    auto action = call.arg<std::string>("action");
    if (!action) return std::move(action).take_error();
    auto input = call.optional_arg<nlohmann::json>("input");
    if (!input) return std::move(input).take_error();
    auto state = call.app().state<Dmdata>();
    if (!state) return fail("Dmdata state unavailable");

    DmdataHost host{call.app().shell_handle(), call.app().state<feeds::MapFeedHub>(), nullptr};
    // The clock is optional: without it `corrected_now` stays empty, so test it before calling.
    if (auto clock = call.app().state<NetworkTime>()) host.corrected_now = [clock] { return clock->corrected_now(); };
    auto resolver = call.defer();
    dmdata_request_async(std::move(state), std::move(host), dmdata_request_settings(endpoints()), call.window(),
                         std::move(action).value(), input->value_or(nlohmann::json()),
                         [resolver](DmdataAnswer answer) {
                             if (answer) {
                                 resolver.resolve(*answer);
                             } else {
                                 resolver.reject(answer.error());
                             }
                         });
    // The answer itself goes through the resolver; this null only fills the return type.
    return app::AnswerValue(nullptr);
}

}  // namespace quorvel::dmdata
