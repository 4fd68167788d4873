#pragma once
// The proxy of the cloud speech client, chosen the way desktop applications on
// Windows do: proxy variables in the environment leave the HTTP client's own
// handling in charge; otherwise the user's Internet Settings give a proxy and a
// bypass list, consulted for every request. Unusable settings mean a direct
// connection, never an error. Built afresh for each synthesis.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "platform/internet_settings.hpp"

namespace quorvel::alerting {

// The per-client rule: the parsed proxy address and the unparsed bypass list.
struct TtsProxyRule {
    std::string proxyUrl;
    std::string bypassList;
};

struct TtsProxy {
    enum class Kind { direct, environment, rule } kind = Kind::direct;
    TtsProxyRule rule;

    // The proxy of one request to `url`.
    HttpProxy for_request(std::string_view url) const;
};

// `environment` reads a variable (none when unset); `settings` opens the key
// (an error means it cannot be opened).
TtsProxy configure_tts_proxy(const std::function<std::optional<std::string>(const char*)>& environment,
                             const std::function<Result<platform::RegistryKey>()>& settings);

// The rule for one request address: none (direct) or the proxy address.
std::optional<std::string> tts_proxy_for_url(const TtsProxyRule& rule, std::string_view url);

// A bypass pattern: "*" any run (also none), "?" exactly one byte, the rest itself.
bool bypass_pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace quorvel::alerting
