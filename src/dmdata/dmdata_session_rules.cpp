// The socket session's pure rules: back-off, read deadlines, the socket answer,
// the address check and region host, and the service's text messages.

#include <algorithm>
#include <cctype>
#include <limits>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_session.hpp"
#include "support/ascii_case.hpp"
#include "support/curl_url.hpp"
#include "support/digits.hpp"
#include "support/endpoints.hpp"
#include "support/json_read.hpp"
#include "dmdata/dmdata_rest.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

// Caps only the computed back-off. A longer least delay passed by the caller still wins, because
// it is applied after this cap.
constexpr std::uint64_t kMaxBackoffSeconds = 120;
// An attempt that lasted at least this long before failing starts the back-off count afresh.
constexpr auto kQuickFailureWindow = std::chrono::seconds(60);
// Messages nest only a few levels; a deeper text is not one of the service's.
constexpr std::size_t kMaxMessageDepth = 64;

bool digits_only(std::string_view text) { return support::is_digit_run(text); }

AttemptFailure invalid_response(bool retried) { return AttemptFailure{"invalid_response", retried, 0}; }

// Exactly one "ticket" parameter with a value that is not empty.
bool has_one_ticket(std::string_view query) {
    // The loop counts every match instead of stopping at the first, so "ticket=a&ticket=b" gives 2
    // and is refused. Both "ticket" and "ticket=" count as 0.
    int tickets = 0;
    while (true) {
        const auto amp = query.find('&');
        // For the last pair `amp` is npos, and substr then takes all that is left.
        std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == "ticket" && eq != std::string_view::npos && eq + 1 < pair.size()) ++tickets;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return tickets == 1;
}

// An empty handle means either that libcurl gave no handle or that it refused the text, so callers
// need one test. CURLU_PATH_AS_IS keeps dot segments: without it "/x/../v2/websocket" would be
// folded into the accepted path before the comparison sees it.
CurlUrl parse_absolute(std::string_view url) {
    CurlUrl parsed = make_curl_url();
    if (!parsed) return parsed;
    // A string_view need not end in a null byte, which libcurl's C interface needs.
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
        CURLUE_OK)
        parsed.reset();
    return parsed;
}

}  // namespace

// Attempt 0 gives 2 s, attempt 1 gives 4 s and attempt 5 gives 64 s; from attempt 6 on, 128 is cut
// to 120. Limiting the exponent first keeps the shift in range for a very large attempt number.
std::uint64_t dmdata_backoff_seconds(std::uint32_t attempt, std::uint64_t least_delay_s) {
    const std::uint32_t exponent = std::min<std::uint32_t>(attempt, 6);
    const std::uint64_t backoff = std::min<std::uint64_t>(2ULL << exponent, kMaxBackoffSeconds);
    return std::max(backoff, least_delay_s);
}

// Returns the attempt number to back off with and moves `counter` on for the next failure. Quick
// failures from 0 return 0, 1, 2, which dmdata_backoff_seconds turns into 2, 4 and 8 s. After a
// long attempt it returns 0 and leaves 1, so a quick failure that follows waits 4 s.
std::uint32_t next_backoff_attempt(std::uint32_t& counter, std::chrono::steady_clock::time_point attempt_start,
                                   std::chrono::steady_clock::time_point now) {
    if (now - attempt_start >= kQuickFailureWindow) {
        counter = 1;
        return 0;
    }
    const std::uint32_t n = counter;
    // Stays at the maximum, since wrapping round to 0 would drop the wait back to 2 s.
    if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
    return n;
}

std::chrono::seconds dmdata_read_deadline(bool started) {
    return started ? std::chrono::seconds(90) : std::chrono::seconds(15);
}

// Used as the least delay of dmdata_backoff_seconds, the 120 lifts even a first attempt's 2 s to
// 120 s; 0 leaves the back-off as computed.
std::uint64_t service_error_least_delay(std::uint64_t code) { return code == 4409 ? 120 : 0; }

// Codes not listed here count as worth a retry, unknown ones included.
bool service_error_retried(std::uint64_t code) { return code != 4400 && code != 4641 && code != 4808; }

// The ordered type writes the members in the order they are set. dump() throws on text that is not
// valid UTF-8, so the classifications must be valid.
std::string dmdata_socket_request_body(const std::vector<std::string>& classifications) {
    nlohmann::ordered_json body;
    body["classifications"] = classifications;
    body["test"] = "no";
    body["appName"] = std::string(kDmdataAppName);
    body["formatMode"] = "raw";
    return body.dump();
}

// Text that is not JSON at all is a failure to retry, while JSON of the wrong shape is one that is
// not. On success `failure` is left untouched.
SocketAnswer read_socket_answer(std::string_view body) {
    SocketAnswer answer;
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
    auto parsed = json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded()) {
        answer.failure = invalid_response(true);
        return answer;
    }
    // The object test must come first, because value() throws on any other type. A missing status
    // reads as null and so differs from "ok".
    if (!parsed.is_object() || parsed.value("status", json()) != "ok") {
        answer.failure = invalid_response(false);
        return answer;
    }
    const json websocket = parsed.value("websocket", json());
    // A missing or malformed `websocket` makes the id null, which ends in the last branch below.
    const json id = websocket.is_object() ? websocket.value("id", json()) : json();
    if (id.is_string() && digits_only(id.get_ref<const std::string&>())) {
        answer.grant.socket_id = id.get<std::string>();
    } else if (id.is_number_unsigned()) {
        answer.grant.socket_id = std::to_string(id.get<std::uint64_t>());
    } else if (id.is_number_integer() && id.get<std::int64_t>() >= 0) {
        answer.grant.socket_id = std::to_string(id.get<std::int64_t>());
    } else {
        answer.failure = invalid_response(false);
        return answer;
    }
    // `websocket` is known to be an object here, as otherwise the id would have been null. A
    // missing url is not a failure at this point; is_acceptable_socket_endpoint refuses an empty
    // address.
    const json url = websocket.value("url", json());
    if (url.is_string()) answer.grant.url = url.get<std::string>();
    return answer;
}

bool is_acceptable_socket_endpoint(std::string_view url, std::string_view api_host) {
    if (!url.starts_with("wss://") || api_host.empty()) return false;
    CurlUrl parsed = parse_absolute(url);
    if (!parsed) return false;
    if (url_part(parsed.get(), CURLUPART_SCHEME) != "wss") return false;
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    // The added dot asks for a true subdomain: with api_host "b.c", the host "a.b.c" passes, while
    // "b.c" and "ab.c" do not.
    if (!host || !support::lower_ascii(*host).ends_with("." + support::lower_ascii(api_host))) return false;
    if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD)) return false;
    if (auto port = url_part(parsed.get(), CURLUPART_PORT); port && *port != "443") return false;
    if (url_part(parsed.get(), CURLUPART_PATH) != "/v2/websocket") return false;
    auto query = url_part(parsed.get(), CURLUPART_QUERY);
    return query && has_one_ticket(*query);
}

// Regions and hosts are paired by position, so `region_hosts` must follow the order of
// kDmdataSocketRegions. "auto" keeps the host of the given address.
Result<SocketTarget> apply_region_host(std::string_view url, std::string_view region,
                                       const std::vector<std::string>& region_hosts) {
    CurlUrl parsed = parse_absolute(url);
    if (!parsed) return fail("invalid_endpoint");
    if (region != "auto") {
        auto known = std::find(kDmdataSocketRegions.begin(), kDmdataSocketRegions.end(), region);
        const auto index = static_cast<std::size_t>(known - kDmdataSocketRegions.begin());
        if (known == kDmdataSocketRegions.end() || index >= region_hosts.size()) return fail("invalid_endpoint");
        std::string host = region_hosts[index];
        std::optional<std::string> port;
        // "h:8443" splits into "h" and "8443". Text with a ']' is not split, since an IPv6 literal
        // has colons of its own.
        if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
            port = host.substr(colon + 1);
            host.resize(colon);
        }
        // A null port removes the one in the address, so it is not carried over to the new host.
        if (curl_url_set(parsed.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
            curl_url_set(parsed.get(), CURLUPART_PORT, port ? port->c_str() : nullptr, 0) != CURLUE_OK)
            return fail("invalid_endpoint");
    }
    // Both parts are read after the change, so the returned host matches the returned address.
    auto full = url_part(parsed.get(), CURLUPART_URL);
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    if (!full || !host) return fail("invalid_endpoint");
    return SocketTarget{std::move(*full), std::move(*host)};
}

// Malformed text, a value that is not an object and an unknown type all return the default
// message. Ping, start and data hand over the parsed JSON; an error carries only its code and
// close flag.
ServiceMessage read_service_message(std::string_view text) {
    ServiceMessage message;
    auto parsed = json_read::parse_strict(text, kMaxMessageDepth);
    if (!parsed || !parsed->is_object()) return message;
    auto type = parsed->find("type");
    if (type == parsed->end() || !type->is_string()) return message;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "ping") {
        message.kind = ServiceMessage::Kind::ping;
    } else if (kind == "start") {
        message.kind = ServiceMessage::Kind::start;
    } else if (kind == "data") {
        message.kind = ServiceMessage::Kind::data;
    } else if (kind == "error") {
        message.kind = ServiceMessage::Kind::error;
        const json code = parsed->value("code", json());
        if (code.is_number_unsigned()) message.error_code = code.get<std::uint64_t>();
        else if (code.is_number_integer() && code.get<std::int64_t>() >= 0)
            message.error_code = static_cast<std::uint64_t>(code.get<std::int64_t>());
        // Only a JSON true closes; 1 or "true" does not.
        message.closes = parsed->value("close", json()) == json(true);
        return message;
    } else {
        return message;
    }
    // `kind` refers into `parsed`, so it must not be read after this move.
    message.value = std::make_shared<json>(std::move(parsed).value());
    return message;
}

std::string dmdata_pong_text(const json& ping) {
    nlohmann::ordered_json pong;
    pong["type"] = "pong";
    auto id = ping.find("pingId");
    // The id is echoed with its JSON type unchanged, and a ping without one is answered with null.
    pong["pingId"] = id == ping.end() ? json(nullptr) : *id;
    return pong.dump(-1, ' ', false, json::error_handler_t::replace);
}

DmdataSessionSettings dmdata_session_settings(const EndpointTable& table) {
    DmdataSessionSettings settings;
    std::string origin = table.url(kDmdataApiEndpoint);
    while (origin.ends_with('/')) origin.pop_back();
    // With the trailing slashes gone, the join is the same however many the table's address ended
    // with.
    settings.rest_base = origin + std::string(kDmdataRestPrefix);
    settings.region_hosts = table.hosts(kDmdataSocketHostsEndpoint);
    settings.ca_file = table.ca_file();
    return settings;
}

}  // namespace quorvel::dmdata
