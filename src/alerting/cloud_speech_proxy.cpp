/*
 * Decides which proxy, if any, a speech request goes through. configure_tts_proxy first picks a
 * source, the environment or the Internet Settings, and for_request then applies that choice to
 * each address. Only a rule from the settings looks at the address and the bypass list. Settings
 * that are absent, switched off or unusable yield a default TtsProxy instead of an error.
 */
#include "alerting/cloud_speech_proxy.hpp"

#include <algorithm>
#include <array>

#include "support/ascii_case.hpp"
#include "support/curl_url.hpp"
#include "support/text_trim.hpp"

namespace quorvel::alerting {
namespace {

// Only whether one of these is non-empty matters here, so their order does not change the result.
constexpr std::array<const char*, 6> kProxyVariables = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                                        "all_proxy",   "HTTP_PROXY",  "http_proxy"};

// Empty parts are visited too: "a;;b" gives "a", "" and "b", and an empty text gives one empty
// part. A visitor cannot end the walk, so the callers skip the rest themselves.
template <class Visit>
void for_each_part(std::string_view text, char separator, Visit visit) {
    for (;;) {
        auto at = text.find(separator);
        visit(text.substr(0, at));
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}

// The https entry of a per-protocol list "http=a:80;https=b:443"; none when absent.
std::optional<std::string> https_entry(std::string_view list) {
    std::optional<std::string> found;
    for_each_part(list, ';', [&](std::string_view part) {
        if (found) return;
        part = support::trim_ascii_space(part);
        auto equals = part.find('=');
        if (equals == std::string_view::npos) return;
        // Names match in any case and with blanks around them, so " HTTPS = b:443" gives "b:443".
        // The first https entry wins, even when its value is empty.
        if (support::lower_ascii(support::trim_ascii_space(part.substr(0, equals))) == "https") found = std::string(support::trim_ascii_space(part.substr(equals + 1)));
    });
    return found;
}

// The proxy address as a URL with scheme http or https and a host; none otherwise.
std::optional<std::string> proxy_address(std::string text) {
    if (text.find("://") == std::string::npos) text = "http://" + text;
    auto url = make_curl_url();
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    return text;
}

}  // namespace

// The whole text must match, and case counts, so callers lower both sides first. Only the last "*"
// is ever retried: with "*.jp" and "a.b.jp" the first dot matches, "b" fails against "j", and the
// search resumes one character further until ".jp" meets the end.
bool bypass_pattern_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::optional<std::size_t> star;  // pattern position after the last "*"
    std::size_t star_text = 0;         // text position that "*" covers up to
    while (t < text.size()) {
        // Tested before the literal comparison, so that a "*" in the text does not use up the
        // pattern's "*" as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_text = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star) {
            p = *star;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over here means the text was too short: "ab" does not match "a", while "a*"
    // does.
    return p == pattern.size();
}

TtsProxy configure_tts_proxy(const std::function<std::optional<std::string>(const char*)>& environment,
                             const std::function<Result<platform::RegistryKey>()>& settings) {
    for (const char* name : kProxyVariables) {
        auto value = environment(name);
        if (value && !value->empty()) return {TtsProxy::Kind::environment, {}};
    }
    auto key = settings();
    if (!key) return {};
    auto value_of = [&](const char* name) -> const platform::RegistryValue* {
        auto found = key->find(name);
        return found == key->end() ? nullptr : &found->second;
    };
    auto text_of = [&](const char* name) -> std::string {
        const auto* value = value_of(name);
        if (!value) return {};
        return platform::registry_text(*value).value_or(std::string());
    };

    const auto* enable = value_of("ProxyEnable");
    // An absent value, or one other than 1, counts as switched off, whatever ProxyServer holds.
    if (!enable || platform::registry_dword(*enable) != 1u) return {};
    std::string server(support::trim_ascii_space(text_of("ProxyServer")));
    // An equals sign marks a per-protocol list. Without an https entry no rule is made, because
    // tts_proxy_for_url applies rules to https addresses only.
    if (server.find('=') != std::string::npos) {
        auto entry = https_entry(server);
        if (!entry) return {};
        server = *entry;
    }
    if (server.empty()) return {};
    auto address = proxy_address(server);
    if (!address) return {};
    return {TtsProxy::Kind::rule, {*address, text_of("ProxyOverride")}};
}

std::optional<std::string> tts_proxy_for_url(const TtsProxyRule& rule, std::string_view url) {
    auto parsed = make_curl_url();
    const std::string text(url);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    if (!scheme || *scheme != "https") return std::nullopt;
    // Bypass entries are lowered below and the pattern match is case-sensitive, so the host is
    // lowered too.
    const std::string host = support::lower_ascii(url_part(parsed.get(), CURLUPART_HOST).value_or(""));
    const std::string port = url_part(parsed.get(), CURLUPART_PORT).value_or("443");

    const std::array<std::string, 4> candidates = {host, host + ":" + port, "https://" + host,
                                                   "https://" + host + ":" + port};
    bool bypass = false;
    for_each_part(rule.bypassList, ';', [&](std::string_view raw) {
        if (bypass) return;
        std::string entry = support::lower_ascii(support::trim_ascii_space(raw));
        if (entry.empty()) return;
        if (entry == "<local>") {
            bypass = host.find('.') == std::string::npos && host.find(':') == std::string::npos;
            return;
        }
        bypass = std::any_of(candidates.begin(), candidates.end(),
                             [&](const std::string& candidate) { return bypass_pattern_matches(entry, candidate); });
    });
    if (bypass) return std::nullopt;
    return rule.proxyUrl;
}

HttpProxy TtsProxy::for_request(std::string_view url) const {
    switch (kind) {
        case Kind::direct: return HttpProxy::none();
        case Kind::environment: return HttpProxy::from_environment();
        case Kind::rule: {
            // No value means the address is bypassed, unreadable or not https, and the request
            // then goes without a proxy.
            auto proxy = tts_proxy_for_url(rule, url);
            return proxy ? HttpProxy::at(*proxy) : HttpProxy::none();
        }
    }
    return HttpProxy::none();
}

}  // namespace quorvel::alerting
