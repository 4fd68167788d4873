#pragma once
// The DMDATA REST interface: the one request builder (base address and Basic
// authentication), the socket deletion the session sends on its way out, and
// how a refused socket request is read (code, retried, least delay).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace quorvel::dmdata {

inline constexpr std::string_view kDmdataApiEndpoint = "dmdata-api";
inline constexpr std::string_view kDmdataRestPrefix = "/v2";
inline constexpr std::chrono::milliseconds kCloseSocketTimeout{3'000};
inline constexpr std::uint64_t kMaxRetryAfterSeconds = 3'600;

// The API host of a REST base ("api.dmdata.jp"), lower case; empty when it does not parse.
std::string dmdata_api_host(std::string_view rest_base);

// "Basic " + Base64(key + ":").
std::string dmdata_basic_authorization(std::string_view api_key);

// An unsent request: the method, base + path and the Authorization header. The
// caller sets the deadline and body.
HttpRequest build_dmdata_request(std::string_view rest_base, std::string_view api_key, std::string method,
                                 std::string_view path);

// DELETE /socket/<id>, the session's last request for a socket: it waits at most
// 3 s for the answer and reads at most 64 KiB of it.
HttpRequest dmdata_socket_deletion(std::string_view rest_base, std::string_view api_key, std::string_view socket_id);

struct RefusedSocketRequest {
    std::string code;               // "http_<status>"
    bool retried = false;           // 409, 429 and 500 and above
    std::uint64_t least_delay_s = 0;  // from "retry-after", at most 3600
};
RefusedSocketRequest read_refused_socket_request(long status, const HttpHeaders& headers);

// A "retry-after" value in whole seconds: an optional "+" then digits, nothing
// else; everything else (dates, spaces, signs, overflow) is 0. Capped at 3600.
std::uint64_t parse_retry_after_seconds(const std::string* value);

}  // namespace quorvel::dmdata
