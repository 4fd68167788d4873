/*
 * Builds the HTTP requests of the socket session and turns a refusal into a retry decision. The
 * socket request and dmdata_socket_deletion both go through build_dmdata_request, so they share
 * one way of forming the address and the authentication header. When an answer is not a success,
 * read_refused_socket_request takes its status and headers and uses parse_retry_after_seconds for
 * the least delay. Nothing here sends a request or keeps state between calls.
 */
#include "dmdata/dmdata_rest.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "support/ascii_case.hpp"
#include "support/base64.hpp"
#include "support/endpoints.hpp"

namespace quorvel::dmdata {

std::string dmdata_api_host(std::string_view rest_base) {
    auto parsed = parse_url(rest_base);
    if (!parsed) return {};
    return support::lower_ascii(parsed->host);
}

std::string dmdata_basic_authorization(std::string_view api_key) {
    std::string credentials(api_key);
    credentials += ':';
    return "Basic " + base64_encode_standard(credentials);
}

HttpRequest build_dmdata_request(std::string_view rest_base, std::string_view api_key, std::string method,
                                 std::string_view path) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::string(rest_base) + std::string(path);
    request.headers.push_back({"Authorization", dmdata_basic_authorization(api_key)});
    // A redirect comes back as an ordinary answer, so the Authorization header goes to no address
    // but the one built here.
    request.follow_redirects = false;
    return request;
}

HttpRequest dmdata_socket_deletion(std::string_view rest_base, std::string_view api_key, std::string_view socket_id) {
    HttpRequest request = build_dmdata_request(rest_base, api_key, "DELETE", "/socket/" + std::string(socket_id));
    request.timeout = kCloseSocketTimeout;
    request.connect_timeout = kCloseSocketTimeout;
    request.max_body_bytes = 64 * 1024;
    return request;
}

std::uint64_t parse_retry_after_seconds(const std::string* value) {
    if (!value) return 0;
    const std::string& text = *value;
    for (unsigned char c : text) {
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return 0;
    }
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t seconds = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, as an unsigned overflow would wrap to a wrong delay.
        // After 1844674407370955161 a next digit of 5 still fits, while 6 gives 0.
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        seconds = seconds * 10 + digit;
    }
    return std::min(seconds, kMaxRetryAfterSeconds);
}

RefusedSocketRequest read_refused_socket_request(long status, const HttpHeaders& headers) {
    RefusedSocketRequest refused;
    refused.code = "http_" + std::to_string(status);
    // A 429 with "retry-after: 7200" gives "http_429", retried, after at least 3600 s; a 401 is
    // not retried.
    refused.retried = status == 409 || status == 429 || status >= 500;
    refused.least_delay_s = parse_retry_after_seconds(find_header(headers, "retry-after"));
    return refused;
}

}  // namespace quorvel::dmdata
