#pragma once
// The signed weather client: one call to the user's own signed weather project.
// Every call signs a fresh token (Ed25519 over a compact JWS header and claims),
// waits for its pacing slot so the account's request rate holds under any number
// of concurrent calls, sends the request under its own time limit, learns from
// rate-limit answers, and hands back the raw answer for the caller to judge.
//
// Pacing: `LocalServices::qweather_pacing` is taken in arrival order and held
// across the wait for the stored instant, then set to "now + interval" (and a
// margin of 25 ms for the spread of arrival times) and
// released; a 429 answer replaces the instant with now + Retry-After (1..60 s),
// a body code "429" pushes it at least one second out. A call cancelled while
// it waits for the lock or the instant stores nothing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/ed25519_key.hpp"
#include "services/local_response.hpp"
#include "services/local_services.hpp"
#include "services/local_url.hpp"
#include "support/result.hpp"

namespace quorvel::services {

inline constexpr const char* kQWeatherKeyMissing = "请先生成本机公钥";
inline constexpr const char* kQWeatherHostInvalid = "和风接口配置无效";
inline constexpr const char* kQWeatherTimedOut = "和风天气请求超时";
inline constexpr const char* kQWeatherUnreachable = "无法连接和风天气服务";
inline constexpr std::size_t kWeatherBodyLimit = 4'194'304;

// Query parameters; a std::map keeps them in byte order of their names.
using QueryParameters = std::map<std::string, std::string>;

// The compact JWS: header {"alg":"EdDSA","kid":<credentialId>}, claims
// {"exp":t+900,"iat":t-30,"sub":<projectId>} with t = now_ms / 1000 truncated.
// `kid` and `sub` are the stored JSON values as they are (null when absent).
Result<std::string> qweather_token(const Ed25519KeyPair& key, const nlohmann::json& credential_id,
                                   const nlohmann::json& project_id, std::int64_t now_ms);

// 1 s for a rate of 0 or 1, else 1000 / min(rate, 10) ms; a rate that is not a
// non-negative integer counts as 5.
std::chrono::milliseconds pacing_interval(const nlohmann::json& configuration);

// requestTimeoutMs clamped to 1000..30000; 10000 when it is not a non-negative integer.
std::chrono::milliseconds request_time_limit(const nlohmann::json& configuration);

// How long a 429 answer holds further calls: min(Retry-After, 60) s, 1 s when
// the value is 0, absent or not plain digits (one leading "+" allowed).
std::chrono::seconds retry_after_wait(const std::optional<std::string>& retry_after);

// application/x-www-form-urlencoded pairs joined by "&", in the map's order.
std::string form_urlencoded(const QueryParameters& query);

// `base` with its path replaced by `path` (characters a path may not hold
// percent-encoded) and the query started, even when empty.
std::string qweather_url(const WebUrl& base, std::string_view path, const QueryParameters& query);

// Whether a transport failure text says a time limit ran out.
bool is_time_out_failure(std::string_view detail);

struct QWeatherCall {
    std::filesystem::path config_dir;
    std::string path;  // already accepted by the caller's allow-list
    std::int64_t now_ms = 0;
    nlohmann::json configuration;
    QueryParameters query;
    CancelToken cancel{};  // fires when the caller gives up
};

// One signed call. `done` runs once, on a runtime thread or the caller's own
// thread for a failure before anything was sent.
void qweather_request(const std::shared_ptr<LocalServices>& services, QWeatherCall call,
                      std::function<void(Result<LocalResponse>)> done);

}  // namespace quorvel::services
