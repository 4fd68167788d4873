#pragma once
// The HTTP(S) client every service of the program shares (one object per service
// registry). It runs libcurl's multi interface on a thread of its own, so any
// number of transfers — short requests and long-lived streams alike — share one
// thread, and a cancellation wakes that thread at once and aborts the transfer.
//
// Blocking calls (`send`, `stream`) wait on the calling thread; asynchronous ones
// (`send_async`, `stream_async`) return at once and call back on the client's
// transfer thread. Callbacks must be short: they hold up every other transfer of
// the client while they run.
//
// Certificates are always verified: against the system store and, when given,
// an extra CA file trusted beside it (the endpoint table's "caFile").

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

#include "support/cancel_token.hpp"
#include "support/result.hpp"

namespace quorvel {

struct HttpHeader {
    std::string name{};
    std::string value{};
};
using HttpHeaders = std::vector<HttpHeader>;

// The first header of that name, compared ignoring ASCII case; null when absent.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

struct HttpProxy {
    enum class Kind { none, from_environment, url };
    Kind kind = Kind::none;
    std::string url{};

    static HttpProxy none() { return {}; }
    // libcurl's own reading of http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY.
    static HttpProxy from_environment() { return {Kind::from_environment, {}}; }
    static HttpProxy at(std::string url) { return {Kind::url, std::move(url)}; }
};

inline constexpr std::size_t kDefaultMaxBodyBytes = 8 * 1024 * 1024;

struct HttpRequest {
    std::string method = "GET";
    std::string url{};
    HttpHeaders headers{};
    std::string body{};
    // The whole exchange; zero means no limit (long-lived streams).
    std::chrono::milliseconds timeout{30'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // No body byte for this long fails the transfer; zero means no limit.
    std::chrono::milliseconds idle_timeout{0};
    bool follow_redirects = false;
    int max_redirects = 5;
    // Refuses any scheme but https (the updater's clients: nothing it fetches may
    // travel in the clear).
    bool https_only = false;
    // Sends "Accept-Encoding: gzip" and decodes a gzip answer; the body cap
    // counts decoded bytes.
    bool accept_gzip = false;
    // The read stops at the first byte past this many and the request fails
    // with `kHttpBodyTooLarge`. A long-lived stream that has no total bound
    // sets SIZE_MAX here and bounds its pieces itself (as `SseDecoder` does).
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    HttpProxy proxy{};
};

struct HttpResponseHead {
    long status = 0;
    HttpHeaders headers{};

    bool success() const { return status >= 200 && status < 300; }
    const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers{};
    std::string body{};

    bool success() const { return status >= 200 && status < 300; }
    const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

// Error texts callers may compare against to give their own wording.
inline constexpr std::string_view kHttpBodyTooLarge = "response body too large";
inline constexpr std::string_view kHttpHeadersTooLarge = "response headers too large";
inline constexpr std::string_view kHttpCancelled = "request cancelled";
inline constexpr std::string_view kHttpClientClosed = "HTTP client closed";

// Streaming answers (SSE, chunked feeds): the head of the final response, then
// the body in the pieces it arrives in. Returning false from either stops the
// transfer, which then ends successfully. Both run on the client's thread.
struct HttpStreamHandler {
    std::function<bool(const HttpResponseHead&)> on_head{};
    std::function<bool(std::string_view chunk)> on_data{};
};

struct HttpClientOptions {
    std::optional<std::filesystem::path> extra_ca_file{};
    std::string user_agent = "quorvel-weather";
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    // Fails every transfer still running with `kHttpClientClosed` and waits for
    // their callbacks.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Result<HttpResponse> send(const HttpRequest& request, const CancelToken& cancel = CancelToken());
    Result<HttpResponseHead> stream(const HttpRequest& request, HttpStreamHandler handler,
                                    const CancelToken& cancel = CancelToken());

    void send_async(const HttpRequest& request, CancelToken cancel,
                    std::function<void(Result<HttpResponse>)> done);
    void stream_async(const HttpRequest& request, HttpStreamHandler handler, CancelToken cancel,
                      std::function<void(Result<HttpResponseHead>)> done);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Splits a text/event-stream body into events. Lines longer than the cap fail
// the stream rather than growing without bound.
struct SseEvent {
    std::string event{};  // "message" when the stream named none
    std::string data{};   // data lines joined by "\n"
    std::string id{};
};

class SseDecoder {
public:
    explicit SseDecoder(std::size_t max_line_bytes = 1024 * 1024) : max_line_bytes_(max_line_bytes) {}

    // Feeds a chunk; calls `on_event` for each complete event. Fails when a line
    // or an event's data exceeds the cap.
    Status feed(std::string_view chunk, const std::function<void(const SseEvent&)>& on_event);
    const std::string& last_event_id() const { return last_event_id_; }

private:
    void take_line(std::string_view line, const std::function<void(const SseEvent&)>& on_event);

    std::size_t max_line_bytes_;
    std::string line_;
    bool skip_line_feed_ = false;
    bool bom_checked_ = false;
    std::string event_;
    std::string data_;
    bool has_data_ = false;
    std::string last_event_id_;
};

// Query encoding as libcurl writes it (letters, digits and "-._~" stay, every
// other byte, a space too, becomes "%XX"), "name=value" pairs in that encoding
// joined by "&", and URL parsing on libcurl's URL API.
std::string url_encode(std::string_view text);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
Result<std::string> append_query(std::string_view url,
                                 const std::vector<std::pair<std::string, std::string>>& params);

struct ParsedUrl {
    std::string scheme{};  // lower case
    std::string host{};    // without IPv6 brackets
    std::uint16_t port = 0;
    std::string target{};  // path and query, at least "/"
};
Result<ParsedUrl> parse_url(std::string_view url);

}  // namespace quorvel
