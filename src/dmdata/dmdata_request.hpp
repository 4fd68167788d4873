#pragma once
// The request command `dmdata_request`: the window rule, the action table, the
// request lock that runs the actions one at a time in arrival order, the local
// actions ("status", "connect", "disconnect", "forget"), the settings writer, and
// what the six network actions share: the key, a client of their own, and the
// bounded readers of the service's answers. The network actions themselves are in
// dmdata_management (contracts and sockets) and dmdata_history (telegrams).
//
// Every failure is one error code. Lock order: `request_lock`, then the state's
// mutex, which is never held across a request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dmdata/dmdata.hpp"
#include "platform/http_client.hpp"
#include "support/result.hpp"

namespace quorvel {
class EndpointTable;
}

namespace quorvel::dmdata {

inline constexpr std::string_view kDmdataDataEndpoint = "dmdata-data";

inline constexpr std::size_t kManagementListLimit = 1'048'576;
inline constexpr std::size_t kHistoryListLimit = 8'388'608;
inline constexpr std::size_t kTelegramBodyLimit = 16'777'216;

// Where the network actions go and how long they may take. Tests shorten the
// "usage" deadline; the other values are the program's.
struct DmdataRequestSettings {
    std::string rest_base;  // "<API origin>/v2"
    std::string data_base;  // the telegram data host's origin
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds connect_timeout{8'000};
    std::chrono::milliseconds request_timeout{15'000};
    std::chrono::milliseconds usage_deadline{30'000};
    std::chrono::milliseconds socket_page_pause{550};
};

DmdataRequestSettings dmdata_request_settings(const EndpointTable& table);

using DmdataAnswer = Result<nlohmann::json>;

// Runs one action for the window `window` and calls `done` with the answer, on
// the calling thread for "status" and refusals, else on the blocking pool once
// the request lock was granted. `input` null means absent.
void dmdata_request_async(std::shared_ptr<Dmdata> state, DmdataHost host, DmdataRequestSettings settings,
                          std::string window, std::string action, nlohmann::json input,
                          std::function<void(DmdataAnswer)> done);

// The same, waiting for the answer (tests and tools).
DmdataAnswer dmdata_dispatch_action(const std::shared_ptr<Dmdata>& state, const DmdataHost& host,
                                    const DmdataRequestSettings& settings, const std::string& window,
                                    const std::string& action, const nlohmann::json& input);

// ---------------------------------------------------------------------------
// What a network action works with: its own client (no redirects, 8 s to
// connect, 15 s per request), the key, and the cancel of the "usage" deadline.

struct DmdataActionContext {
    HttpClient& client;
    const DmdataRequestSettings& settings;
    std::string api_key;
    CancelToken cancel{};
};

// A request through the REST builder: method, base + path + "?" + the query pairs
// form-encoded in the given order, Basic credentials, the action's time-outs.
HttpRequest dmdata_action_request(const DmdataActionContext& action, std::string method, std::string_view path,
                                  const std::vector<std::pair<std::string, std::string>>& query = {});

// GET of `path` on the telegram data host, with the same credentials and time-outs.
HttpRequest dmdata_data_request(const DmdataActionContext& action, std::string_view path);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space is
// "+", every other byte "%XX" (upper case).
std::string dmdata_form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Sends the request and reads the body up to `limit` bytes (exactly the limit
// passes). "network" for transport failures, "http_<status>" outside 200..299
// (the body is not read), `overflow_code` past the limit.
Result<std::string> read_dmdata_body_limited(const DmdataActionContext& action, const HttpRequest& request,
                                             std::size_t limit, std::string_view overflow_code = "response_too_large");

// The whole object of a list answer whose `status` is "ok" and whose `items` is
// an array. Bodies over 1 MiB, other JSON or other shapes: "invalid_response".
DmdataAnswer parse_dmdata_management_list(const DmdataActionContext& action, const HttpRequest& request);
// The same for history lists, read up to 8 MiB ("response_too_large" past it).
DmdataAnswer parse_dmdata_history_list(const DmdataActionContext& action, const HttpRequest& request);
// The list checks alone, on a body already read.
DmdataAnswer parse_dmdata_list_body(std::string_view body);

// Sends the request and gives its status alone; "network" on transport failure.
Result<long> send_dmdata_status_only(const DmdataActionContext& action, const HttpRequest& request);

// Waits `duration` unless `cancel` fires first (false then).
bool pause_unless_cancelled(std::chrono::milliseconds duration, const CancelToken& cancel);

// ---------------------------------------------------------------------------
// Local pieces the actions share

// Writes the settings beside the file and renames them over it, so a crash
// never leaves half a file. With `create_folder` the missing folders are made.
// "config_store" on every failure.
Status save_dmdata_settings(const DmdataConfig& config, bool create_folder);

// Saves the state's settings with `enabled` false (the folder is not created),
// then disables the client: the first steps of "disconnect", "forget" and of
// closing the session's own socket. Nothing changes when the save fails.
Status save_disabled_dmdata_settings(Dmdata& state);

}  // namespace quorvel::dmdata
