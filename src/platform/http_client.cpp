/*
 * Runs HTTP requests over one libcurl multi handle driven by one background thread, and also
 * decodes server-sent events and takes URLs apart. A request is checked and turned into a Transfer
 * on the caller's thread, queued under a mutex, and from then on handled by the transfer thread,
 * which runs libcurl's callbacks and reports the outcome. The blocking calls wrap the asynchronous
 * ones with a promise. Cancelling only sets a flag and wakes the thread, so handles are removed
 * from libcurl on that thread alone. Closing the client ends whatever is still running with an
 * error.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "platform/descriptors.hpp"
#include "support/ascii_case.hpp"
#include "support/form_encoding.hpp"
#include "support/text_trim.hpp"

namespace quorvel {

// ---------------------------------------------------------------------------
// Headers

namespace {

std::string_view trim(std::string_view text) { return support::trim_bytes(text, " \t\r\n"); }

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// Returns the first match, or null. The pointer leads into headers and holds only as long as that
// list is unchanged.
const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (support::equals_ignoring_ascii_case(header.name, name)) return &header.value;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Transfers

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxHeaderCount = 256;
constexpr long kLongestPollMs = 1000;

// Also called by the URL functions, which may run before a client exists; call_once makes
// simultaneous first calls wait for the one initialisation.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

using Clock = std::chrono::steady_clock;

// One request on its way from prepare to finish. libcurl keeps raw pointers to it, so it stays at
// one heap address while its unique_ptr moves from the caller to incoming and then to active. A
// set handler marks a stream, which uses done_head; otherwise body is collected and done_response
// is called.
struct Transfer {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    std::size_t max_body_bytes = 0;
    std::chrono::milliseconds idle_timeout{0};
    bool follow_redirects = false;
    Clock::time_point last_activity = Clock::now();

    HttpResponseHead head;
    std::size_t header_bytes = 0;
    bool head_delivered = false;
    std::string body;
    std::size_t body_bytes = 0;

    std::optional<HttpStreamHandler> handler;
    std::function<void(Result<HttpResponse>)> done_response;
    std::function<void(Result<HttpResponseHead>)> done_head;

    std::optional<std::string> failure;  // why a callback aborted the transfer
    // A stop asked for by the handler; complete treats it as success, although libcurl reports an
    // error code.
    bool stopped_by_handler = false;
    // Set from whichever thread cancels, read by the transfer thread, hence atomic.
    std::atomic<bool> cancel_requested{false};
    CancelToken token;
    CancelToken::Registration registration;  // destroyed before the rest
    char error_buffer[CURL_ERROR_SIZE] = {};
};

// Marks the head as delivered before calling the handler, so on_head runs at most once. The status
// comes from libcurl because on_header does not parse the status line. Returns false when the
// handler wants to stop; a buffered request has no handler and goes on.
bool deliver_head(Transfer& transfer) {
    transfer.head_delivered = true;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &transfer.head.status);
    if (transfer.handler && transfer.handler->on_head) return transfer.handler->on_head(transfer.head);
    return true;
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_activity = Clock::now();
    if (!transfer.head_delivered && !deliver_head(transfer)) {
        transfer.stopped_by_handler = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Written as a subtraction so that the sum cannot overflow; body_bytes never exceeds the
    // limit. With a limit of 10 and 8 bytes received, a chunk of 3 fails as 3 > 2.
    if (size > transfer.max_body_bytes - transfer.body_bytes) {
        transfer.failure = std::string(kHttpBodyTooLarge);
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.body_bytes += size;
    if (transfer.handler) {
        if (transfer.handler->on_data && !transfer.handler->on_data(std::string_view(data, size))) {
            transfer.stopped_by_handler = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        transfer.body.append(data, size);
    }
    return size;
}

// Whether the header block just ended belongs to the answer the caller gets (not
// an interim 1xx, nor a proxy's CONNECT answer, whose code is kept apart, nor a
// redirect libcurl is about to follow).
bool is_final_head(const Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return false;
    // A 302 with a Location header is passed over when redirects are followed; without Location,
    // or when they are not followed, the same 302 is the final answer.
    bool followed = transfer.follow_redirects && status >= 300 && status < 400 && transfer.head.header("Location");
    return !followed;
}

// libcurl calls this once per header line, the status line and the closing empty line included. A
// return value other than size aborts the transfer.
std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_activity = Clock::now();
    std::string_view line = trim(std::string_view(data, size));
    if (line.substr(0, 5) == "HTTP/") {
        // A new response begins (redirect, 100-continue, proxy CONNECT): keep only the last.
        transfer.head.headers.clear();
        transfer.header_bytes = 0;
        return size;
    }
    if (line.empty()) {
        // A stream's handler sees the head as soon as it is complete, so it can
        // refuse an answer by its headers before any body byte arrives.
        if (transfer.handler && !transfer.head_delivered && is_final_head(transfer) && !deliver_head(transfer)) {
            transfer.stopped_by_handler = true;
            return 0;
        }
        return size;
    }
    transfer.header_bytes += size;
    // The count is tested before the new line is added, so 256 headers fit and the next line
    // fails.
    if (transfer.header_bytes > kMaxHeaderBytes || transfer.head.headers.size() >= kMaxHeaderCount) {
        transfer.failure = std::string(kHttpHeadersTooLarge);
        return 0;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size;
    transfer.head.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return size;
}

std::string curl_error_text(const Transfer& transfer, CURLcode code) {
    if (transfer.error_buffer[0] != '\0') return transfer.error_buffer;
    return curl_easy_strerror(code);
}

}  // namespace

// Owns the multi handle and the thread that drives it. Other threads may touch the queue under the
// mutex and call curl_multi_wakeup, which libcurl allows from any thread; the rest of the multi
// interface belongs to the transfer thread while it runs.
struct HttpClient::Impl {
    explicit Impl(HttpClientOptions client_options);
    ~Impl();

    Result<std::unique_ptr<Transfer>> prepare(const HttpRequest& request);
    void submit(std::unique_ptr<Transfer> transfer);
    void run();
    void start(std::unique_ptr<Transfer> transfer);
    void check_cancels_and_idle();
    long next_wait_ms();
    void complete(Transfer* transfer, CURLcode code);
    void complete_with_error(Transfer* transfer, std::string text);
    void finish(Transfer* transfer, std::optional<std::string> error);
    void drop(Transfer* transfer);
    bool on_transfer_thread() const { return std::this_thread::get_id() == thread.get_id(); }

    static CURLcode add_extra_cas(CURL*, void* ssl_ctx, void* user);
    static int keep_socket_from_children(void*, curl_socket_t socket, curlsocktype);
    void load_extra_cas();

    HttpClientOptions options;
    std::vector<std::unique_ptr<X509, X509Deleter>> extra_cas;
    std::optional<std::string> ca_error;

    CURLM* multi = nullptr;
    std::mutex mutex;  // guards incoming and stopping
    std::vector<std::unique_ptr<Transfer>> incoming;
    bool stopping = false;
    std::list<std::unique_ptr<Transfer>> active;  // transfer thread only
    std::thread thread;
};

// The thread starts last, since run uses multi, and the certificates must be loaded before a
// request can be prepared.
HttpClient::Impl::Impl(HttpClientOptions client_options) : options(std::move(client_options)) {
    ensure_curl_initialised();
    load_extra_cas();
    multi = curl_multi_init();
    thread = std::thread([this] { run(); });
}

// Sets the flag under the lock so that submit either queues in time for the last round of run or
// sees the flag. The multi handle is freed only after the join, when run has completed and removed
// the remaining transfers.
HttpClient::Impl::~Impl() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
}

// A constructor returns no error, so a problem is kept in ca_error and prepare fails each request
// with it.
void HttpClient::Impl::load_extra_cas() {
    if (!options.extra_ca_file) return;
    const auto& path = *options.extra_ca_file;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) {
        ca_error = "unable to read CA file " + path.string();
        return;
    }
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        extra_cas.emplace_back(cert);
    }
    if (extra_cas.empty()) ca_error = "no certificate in CA file " + path.string();
}

int HttpClient::Impl::keep_socket_from_children(void*, curl_socket_t socket, curlsocktype) {
    platform::set_close_on_exec(socket);
    return CURL_SOCKOPT_OK;
}

// Adds to the store libcurl has set up, so whatever authorities it loaded there stay in force. The
// store takes its own reference to each certificate; extra_cas keeps its own for the next
// connection.
CURLcode HttpClient::Impl::add_extra_cas(CURL*, void* ssl_ctx, void* user) {
    auto* impl = static_cast<Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const auto& cert : impl->extra_cas) X509_STORE_add_cert(store, cert.get());
    return CURLE_OK;
}

// Runs on the caller's thread and copies what it needs, so the request may be gone when the
// transfer starts: libcurl copies string options, the header list is owned by the transfer, and
// the body is copied explicitly.
Result<std::unique_ptr<Transfer>> HttpClient::Impl::prepare(const HttpRequest& request) {
    if (ca_error) return fail(*ca_error);
    if (request.method.empty() || has_line_break(request.method)) return fail("invalid HTTP method");
    if (request.url.empty()) return fail("empty URL");

    auto transfer = std::make_unique<Transfer>();
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy) return fail("unable to create an HTTP transfer");
    CURL* easy = transfer->easy.get();
    transfer->max_body_bytes = request.max_body_bytes;
    transfer->idle_timeout = request.idle_timeout;
    transfer->follow_redirects = request.follow_redirects;

    curl_slist* list = nullptr;
    bool has_user_agent = false;
    for (const auto& header : request.headers) {
        if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value) ||
            header.name.find(':') != std::string::npos) {
            // The list has no owner until it is handed to header_list below, so this exit must
            // free it.
            curl_slist_free_all(list);
            return fail("invalid HTTP header " + header.name);
        }
        if (support::equals_ignoring_ascii_case(header.name, "User-Agent")) has_user_agent = true;
        // "Name;" is libcurl's way to send a header with an empty value.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        list = curl_slist_append(list, line.c_str());
    }
    // A request body goes out at once rather than after a 100-continue wait.
    list = curl_slist_append(list, "Expect:");
    transfer->header_list.reset(list);

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would not work in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Requests and their answers are small and waited for: no Nagle delay.
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Impl::keep_socket_from_children);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    // run gets the Transfer back from a finished handle through this pointer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    // A proxy's CONNECT answer is not the server's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl reads 0 as no overall limit, and for the connect timeout as its own default.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (!has_user_agent && !options.user_agent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    if (request.follow_redirects) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
        // The same restriction for redirect targets, so that an https-only request is not led to a
        // plain http address.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    }
    // libcurl unpacks the body before on_body sees it, so max_body_bytes limits the unpacked size.
    if (request.accept_gzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    switch (request.proxy.kind) {
        case HttpProxy::Kind::none: curl_easy_setopt(easy, CURLOPT_PROXY, ""); break;
        case HttpProxy::Kind::from_environment: break;
        case HttpProxy::Kind::url: curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.url.c_str()); break;
    }
    if (!extra_cas.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::add_extra_cas);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    }

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // The body options below make libcurl send a POST; the custom name replaces only the word
        // on the request line, so a PUT carries its body like a POST.
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "POST" || !request.body.empty()) {
            // The size comes first because COPYPOSTFIELDS copies that many bytes; without it the
            // copy would end at the first zero byte of the body.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        }
    }
    return transfer;
}

// A moved-from transfer is null, so what is still held after the lock was refused. It is finished
// here, on the caller's thread and outside the lock, because its callback may call back into the
// client.
void HttpClient::Impl::submit(std::unique_ptr<Transfer> transfer) {
    {
        std::lock_guard lock(mutex);
        if (!stopping) {
            incoming.push_back(std::move(transfer));
            transfer.reset();
        }
    }
    if (transfer) {
        finish(transfer.get(), std::string(kHttpClientClosed));
        return;
    }
    curl_multi_wakeup(multi);
}

void HttpClient::Impl::start(std::unique_ptr<Transfer> transfer) {
    Transfer* raw = transfer.get();
    raw->last_activity = Clock::now();
    CURLM* wake = multi;
    // The callback only sets the flag and wakes the loop. run checks the flags right after
    // starting new transfers, so a flag set by then ends the transfer before libcurl first works
    // on it.
    raw->registration = raw->token.on_cancel([raw, wake] {
        raw->cancel_requested.store(true);
        curl_multi_wakeup(wake);
    });
    if (curl_multi_add_handle(multi, raw->easy.get()) != CURLM_OK) {
        finish(raw, std::string("unable to start the HTTP transfer"));
        return;
    }
    active.push_back(std::move(transfer));
}

void HttpClient::Impl::run() {
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> fresh;
        bool stop;
        {
            std::lock_guard lock(mutex);
            // Taking the queue and the flag under one lock means that no transfer can be queued
            // after the last swap: submit refuses once stopping is set. Transfers taken together
            // with the flag are still started, so the loop at the end completes them too.
            fresh.swap(incoming);
            stop = stopping;
        }
        for (auto& transfer : fresh) start(std::move(transfer));
        if (stop) break;

        check_cancels_and_idle();
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            // The result is passed by value because message is no longer valid once complete
            // removes the handle.
            complete(transfer, message->data.result);
        }
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(next_wait_ms()), nullptr);
    }
    while (!active.empty()) complete_with_error(active.front().get(), std::string(kHttpClientClosed));
}

void HttpClient::Impl::check_cancels_and_idle() {
    auto now = Clock::now();
    for (auto it = active.begin(); it != active.end();) {
        // Steps on before completing, because complete_with_error erases this element from the
        // list.
        Transfer* transfer = (it++)->get();
        if (transfer->cancel_requested.load()) {
            complete_with_error(transfer, std::string(kHttpCancelled));
        } else if (transfer->idle_timeout.count() > 0 && now - transfer->last_activity >= transfer->idle_timeout) {
            complete_with_error(transfer,
                                "no data received for " + std::to_string(transfer->idle_timeout.count()) + " ms");
        }
    }
}

long HttpClient::Impl::next_wait_ms() {
    long wait = kLongestPollMs;
    long curl_wait = -1;
    curl_multi_timeout(multi, &curl_wait);
    if (curl_wait >= 0) wait = std::min(wait, curl_wait);
    auto now = Clock::now();
    for (const auto& transfer : active) {
        if (transfer->idle_timeout.count() <= 0) continue;
        // The cast drops fractions, so 1 ms is added below lest the loop wake just too early:
        // 299.6 ms left become 299 and then 300. A limit already passed gives a wait of 0.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            transfer->last_activity + transfer->idle_timeout - now);
        wait = std::min<long>(wait, std::max<long>(left.count() + 1, 0));
    }
    return wait;
}

// The order decides which text the caller gets: a cancel wins even over a finished answer, and a
// reason noted by a callback comes before libcurl's general write error.
void HttpClient::Impl::complete(Transfer* transfer, CURLcode code) {
    if (transfer->cancel_requested.load()) return complete_with_error(transfer, std::string(kHttpCancelled));
    if (transfer->failure) return complete_with_error(transfer, *transfer->failure);
    if (code != CURLE_OK && !transfer->stopped_by_handler) {
        return complete_with_error(transfer, curl_error_text(*transfer, code));
    }
    curl_multi_remove_handle(multi, transfer->easy.get());
    finish(transfer, std::nullopt);
    drop(transfer);
}

void HttpClient::Impl::complete_with_error(Transfer* transfer, std::string text) {
    curl_multi_remove_handle(multi, transfer->easy.get());
    finish(transfer, std::move(text));
    drop(transfer);
}

// Hands the outcome to the caller and drops the transfer.
void HttpClient::Impl::finish(Transfer* transfer, std::optional<std::string> error) {
    // The cancel callback holds a raw pointer to the transfer, so it is given up before the caller
    // is told and the transfer freed.
    transfer->registration = CancelToken::Registration();
    try {
        if (transfer->handler) {
            if (error) {
                transfer->done_head(fail(std::move(*error)));
            } else {
                if (!transfer->head_delivered) deliver_head(*transfer);
                transfer->done_head(std::move(transfer->head));
            }
        } else if (error) {
            transfer->done_response(fail(std::move(*error)));
        } else {
            HttpResponse response;
            curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
            response.headers = std::move(transfer->head.headers);
            response.body = std::move(transfer->body);
            transfer->done_response(std::move(response));
        }
    } catch (...) {
        // A caller's callback must not take the transfer thread down with it.
    }
}

void HttpClient::Impl::drop(Transfer* transfer) {
    auto it = std::find_if(active.begin(), active.end(), [transfer](const auto& p) { return p.get() == transfer; });
    if (it != active.end()) active.erase(it);
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const CancelToken& cancel) {
    // The transfer thread would wait here for a result that only it can deliver.
    if (impl_->on_transfer_thread()) return fail("blocking HTTP call from an HTTP callback");
    std::promise<Result<HttpResponse>> promise;
    auto future = promise.get_future();
    send_async(request, cancel, [&promise](Result<HttpResponse> result) { promise.set_value(std::move(result)); });
    return future.get();
}

Result<HttpResponseHead> HttpClient::stream(const HttpRequest& request, HttpStreamHandler handler,
                                            const CancelToken& cancel) {
    if (impl_->on_transfer_thread()) return fail("blocking HTTP call from an HTTP callback");
    std::promise<Result<HttpResponseHead>> promise;
    auto future = promise.get_future();
    stream_async(request, std::move(handler), cancel,
                 [&promise](Result<HttpResponseHead> result) { promise.set_value(std::move(result)); });
    return future.get();
}

void HttpClient::send_async(const HttpRequest& request, CancelToken cancel,
                            std::function<void(Result<HttpResponse>)> done) {
    auto prepared = impl_->prepare(request);
    if (!prepared) {
        done(std::move(prepared).take_error());
        return;
    }
    auto transfer = std::move(prepared.value());
    transfer->token = std::move(cancel);
    transfer->done_response = std::move(done);
    impl_->submit(std::move(transfer));
}

void HttpClient::stream_async(const HttpRequest& request, HttpStreamHandler handler, CancelToken cancel,
                              std::function<void(Result<HttpResponseHead>)> done) {
    auto prepared = impl_->prepare(request);
    if (!prepared) {
        done(std::move(prepared).take_error());
        return;
    }
    auto transfer = std::move(prepared.value());
    transfer->token = std::move(cancel);
    transfer->handler = std::move(handler);
    transfer->done_head = std::move(done);
    impl_->submit(std::move(transfer));
}

// ---------------------------------------------------------------------------
// Server-sent events

Status SseDecoder::feed(std::string_view chunk, const std::function<void(const SseEvent&)>& on_event) {
    for (char c : chunk) {
        // A CR ends a line by itself, so the LF of a CRLF pair is swallowed here, even when it
        // comes with the next chunk; otherwise it would count as an empty line and send off the
        // event early.
        if (skip_line_feed_) {
            skip_line_feed_ = false;
            if (c == '\n') continue;
        }
        if (c == '\r' || c == '\n') {
            skip_line_feed_ = (c == '\r');
            std::string line;
            line.swap(line_);
            if (!bom_checked_) {
                bom_checked_ = true;
                if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            }
            take_line(line, on_event);
            // Each data line is within the line limit, but many of them add up; the sum is held to
            // the same limit.
            if (data_.size() > max_line_bytes_) return fail("SSE event too large");
            continue;
        }
        // A line of exactly max_line_bytes_ passes; one more byte fails, so an endless line cannot
        // fill the memory.
        if (line_.size() >= max_line_bytes_) return fail("SSE line too long");
        line_.push_back(c);
    }
    return {};
}

// Takes one line without its ending. The lines "data: a", "data: b" and an empty one yield a
// single event of type message with the data a, line feed, b.
void SseDecoder::take_line(std::string_view line, const std::function<void(const SseEvent&)>& on_event) {
    if (line.empty()) {
        // has_data_ is kept apart from data_ because a bare "data:" line makes an event with empty
        // data, while an empty line with no data line before it makes none.
        if (has_data_) {
            SseEvent event{event_.empty() ? "message" : event_, data_, last_event_id_};
            on_event(event);
        }
        // last_event_id_ is not cleared: it goes on to later events until another id line replaces
        // it.
        event_.clear();
        data_.clear();
        has_data_ = false;
        return;
    }
    if (line.front() == ':') return;
    auto colon = line.find(':');
    // Without a colon the whole line is the field name and the value is empty.
    std::string_view field = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
        value = line.substr(colon + 1);
        // Only one space goes: "data:  x" keeps the second.
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "event") {
        event_ = value;
    } else if (field == "data") {
        if (has_data_) data_.push_back('\n');
        data_.append(value);
        has_data_ = true;
    } else if (field == "id") {
        // An id with a zero byte is ignored and the former id stays.
        if (value.find('\0') == std::string_view::npos) last_event_id_ = value;
    }
}

// ---------------------------------------------------------------------------
// URLs

std::string url_encode(std::string_view text) {
    ensure_curl_initialised();
    // Leaves only letters, digits and - . _ ~ as they are: "a b&c" becomes "a%20b%26c".
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped) return {};
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    return support::form_encoded_pairs(fields,
                                       [](std::string& out, std::string_view text) { out += url_encode(text); });
}

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Gives nothing both for an absent part and for an error. libcurl allocates the text, so it is
// copied and released with curl_free.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

Result<std::unique_ptr<CURLU, UrlDeleter>> parse_curl_url(std::string_view text) {
    ensure_curl_initialised();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // libcurl needs a terminated string, which a string_view does not promise. The flag below
    // admits schemes that libcurl itself cannot transfer.
    std::string copy(text);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return fail("invalid URL " + copy);
    }
    return url;
}

}  // namespace

Result<std::string> append_query(std::string_view url,
                                 const std::vector<std::pair<std::string, std::string>>& params) {
    auto parsed = parse_curl_url(url);
    if (!parsed) return std::move(parsed).take_error();
    std::string query = form_encode(params);
    // The query is already encoded, so it is added as it stands. CURLU_APPENDQUERY puts in the &
    // where needed: /p?a=1 with b=2 becomes /p?a=1&b=2.
    if (!query.empty() &&
        curl_url_set(parsed->get(), CURLUPART_QUERY, query.c_str(), CURLU_APPENDQUERY) != CURLUE_OK) {
        return fail("invalid URL " + std::string(url));
    }
    auto full = url_part(parsed->get(), CURLUPART_URL);
    if (!full) return fail("invalid URL " + std::string(url));
    return *full;
}

Result<ParsedUrl> parse_url(std::string_view text) {
    auto parsed = parse_curl_url(text);
    if (!parsed) return std::move(parsed).take_error();
    CURLU* url = parsed->get();
    ParsedUrl result;
    auto scheme = url_part(url, CURLUPART_SCHEME);
    auto host = url_part(url, CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return fail("invalid URL " + std::string(text));
    result.scheme = support::lower_ascii(*scheme);
    result.host = *host;
    // An IPv6 host comes in brackets; [::1] becomes ::1.
    if (result.host.size() >= 2 && result.host.front() == '[' && result.host.back() == ']') {
        result.host = result.host.substr(1, result.host.size() - 2);
    }
    if (auto port = url_part(url, CURLUPART_PORT)) {
        // libcurl accepts only ports up to 65535, so the value fits.
        result.port = static_cast<std::uint16_t>(std::stoul(*port));
    } else if (result.scheme == "https" || result.scheme == "wss") {
        result.port = 443;
    } else if (result.scheme == "http" || result.scheme == "ws") {
        result.port = 80;
    } else {
        return fail("URL without a port: " + std::string(text));
    }
    // The target is what goes on the request line: path /a and query b=1 give /a?b=1, while a
    // fragment is left out.
    result.target = url_part(url, CURLUPART_PATH).value_or("/");
    if (result.target.empty()) result.target = "/";
    if (auto query = url_part(url, CURLUPART_QUERY)) result.target += "?" + *query;
    return result;
}

}  // namespace quorvel
