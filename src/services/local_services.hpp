#pragma once
// The shared state of the information services that leave the machine for the
// main window (weather, language model, public catalogues): the registry of
// in-flight requests and their cancellation, the one HTTP client they share, and
// the locks the setup and signed-weather code paths hold across their waits.
//
// Every failure here is a short Chinese text that the commands hand to the page
// unchanged.
//
// A request's life: the command checks its arguments, then
//   auto request = register_local_request(services, id);   // pending
//   ... runs its exchange against request->cancelled() ...
// and the registration releases itself when the `LocalRequest` is destroyed,
// whatever the outcome. `cancel_local_request` (from the page) and
// `shutdown_local_services` (exit, main window gone, local data cleared) end a
// pending request by firing its cancel token; the transfer on the shared client
// is aborted at once.
//
// Lock order: the pending map before the early-cancellation set; neither is held
// across a wait, and `setup_lock` / `qweather_pacing` are never held while taking
// them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/http_client.hpp"
#include "support/async_fifo_lock.hpp"
#include "support/fifo_lock.hpp"
#include "support/guarded.hpp"
#include "support/result.hpp"

namespace quorvel::services {

inline constexpr const char* kMainWindowOnly = "本机服务只允许主窗口访问";
inline constexpr const char* kInvalidRequestId = "无效请求标识";
inline constexpr const char* kRequestStateUnavailable = "请求状态不可用";
inline constexpr const char* kRequestCancelled = "请求已取消";
inline constexpr const char* kRequestsBusy = "本机请求繁忙";
inline constexpr const char* kClientUnavailable = "无法初始化本机网络服务";

inline constexpr std::size_t kRequestIdBytes = 36;
inline constexpr std::size_t kMaxPendingRequests = 32;
inline constexpr std::size_t kMaxEarlyCancellations = 128;

// Settings of the shared client. A request made by `make_local_request` carries
// them; a request's own `timeout` replaces the whole-request limit.
inline constexpr std::chrono::milliseconds kLocalConnectTimeout{8'000};
inline constexpr std::chrono::milliseconds kLocalRequestTimeout{90'000};

class LocalServices;

// One pending request. Destroying it releases the registration (the slot is
// free again and the id may be used anew).
class LocalRequest {
public:
    LocalRequest(const LocalRequest&) = delete;
    LocalRequest& operator=(const LocalRequest&) = delete;
    ~LocalRequest();

    const std::string& id() const { return id_; }
    // Fires when the page cancels the id, when the services shut down, or when
    // the registration is dropped otherwise.
    const CancelToken& cancelled() const { return cancelled_; }

private:
    friend Result<std::unique_ptr<LocalRequest>> register_local_request(const std::shared_ptr<LocalServices>&,
                                                                        std::string_view);
    LocalRequest(std::shared_ptr<LocalServices> services, std::string id, std::uint64_t serial, CancelToken token)
        : services_(std::move(services)), id_(std::move(id)), serial_(serial), cancelled_(std::move(token)) {}

    std::shared_ptr<LocalServices> services_;
    std::string id_;
    std::uint64_t serial_;
    CancelToken cancelled_;
};

class LocalServices {
public:
    // `client_options` are used when the shared client is built (the extra CA
    // file of the endpoint table; no User-Agent of its own).
    explicit LocalServices(HttpClientOptions client_options = {});
    ~LocalServices();
    LocalServices(const LocalServices&) = delete;
    LocalServices& operator=(const LocalServices&) = delete;

    // Held for the whole run of each setup command, so two setups never overlap.
    // No request command takes it.
    FifoLock setup_lock;

    // The earliest moment the next signed weather request may leave; empty
    // until the first one. Read and written only while holding `lock`, which
    // is held across the wait for that moment without holding up a thread.
    struct Pacing {
        AsyncFifoLock lock;
        std::optional<std::chrono::steady_clock::time_point> next_send;
    };
    Pacing qweather_pacing;

    // Advanced and reported by the weather setup command.
    std::atomic<std::uint64_t> weather_revision{0};

    // Pending requests (id -> the token their cancel fires) and cancellations that
    // came before their request. Private to the registry functions below.
    struct PendingEntry {
        std::uint64_t serial;
        CancelToken token;
    };

private:
    friend Result<std::unique_ptr<LocalRequest>> register_local_request(const std::shared_ptr<LocalServices>&,
                                                                        std::string_view);
    friend void release_local_request(LocalServices&, const std::string&, std::uint64_t);
    friend Status cancel_local_request(LocalServices&, const std::string&, std::string_view);
    friend void shutdown_local_services(LocalServices&);
    friend Result<std::shared_ptr<HttpClient>> local_http_client(LocalServices&);
    friend std::size_t pending_local_request_count(LocalServices&);

    Guarded<std::unordered_map<std::string, PendingEntry>> pending_requests_;
    Guarded<std::unordered_set<std::string>> early_cancellations_;
    std::atomic<std::uint64_t> next_serial_{1};

    HttpClientOptions client_options_;
    std::mutex client_lock_;
    std::shared_ptr<HttpClient> client_;
    // Replaces the client's construction in tests that check a failed build.
    std::function<std::shared_ptr<HttpClient>(const HttpClientOptions&)> build_client_;

public:
    // For tests: how the shared client is built (a throw is a failed build).
    void set_client_builder(std::function<std::shared_ptr<HttpClient>(const HttpClientOptions&)> builder) {
        build_client_ = std::move(builder);
    }
    // For tests: marks the registry's locks as broken, as if an earlier holder failed.
    void poison_registry_for_test();
};

// "本机服务只允许主窗口访问" unless `window` is exactly "main".
Status ensure_main_window(std::string_view window);

// True when `id` is 36 bytes of '-' and hexadecimal digits (where the hyphens
// stand is not checked).
bool is_valid_request_id(std::string_view id);

// Registers a request under `id`. Errors, in the order checked: "无效请求标识",
// "请求状态不可用" (a registry lock is broken), "请求已取消" (a cancellation
// came first; it is consumed), "本机请求繁忙" (32 pending, or the id pending).
Result<std::unique_ptr<LocalRequest>> register_local_request(const std::shared_ptr<LocalServices>& services,
                                                             std::string_view id);

// Removes the registration `serial` of `id` and fires its token. A newer
// registration of the same id (after a cancel or shutdown took the old one out)
// is left alone. A broken lock skips the removal.
void release_local_request(LocalServices& services, const std::string& id, std::uint64_t serial);

// The body of the command `cancel_local_request`: checks the window and the id's
// length (36 bytes, else "无效请求标识"), then cancels the pending request or
// remembers the id for a registration still to come (at most 128 such ids;
// further ones are dropped silently).
Status cancel_local_request(LocalServices& services, const std::string& window, std::string_view id);

// Cancels every pending request and forgets every early cancellation. The
// client, the setup and pacing locks and the weather revision stay.
void shutdown_local_services(LocalServices& services);

// The shared client, built on first use; "无法初始化本机网络服务" when it cannot
// be built (a later call tries again).
Result<std::shared_ptr<HttpClient>> local_http_client(LocalServices& services);

// A request with the shared client's settings: no redirects, 8 s to connect,
// 90 s in all, "accept: */*", no automatic decompression, and no body cap of
// the client's own (the readers bound the body themselves).
HttpRequest make_local_request(std::string method, std::string url);

// For tests and diagnostics.
std::size_t pending_local_request_count(LocalServices& services);

// How one exchange on the shared client ended, for the command to word.
enum class ExchangeEnd {
    completed,    // the whole answer arrived (or the handler stopped it on purpose)
    cancelled,    // the request's token fired
    unreachable,  // failed before the answer's head: connect, send, time-out
    interrupted,  // failed while the body was read
};

// Runs `request` on `client`, raced against `cancel`: the handler sees the head
// and the body chunks; `done` runs once on the client's thread (keep it short:
// hand heavy work to the runtime). `detail` is the client's failure text.
void run_local_exchange(HttpClient& client, const HttpRequest& request, const CancelToken& cancel,
                        HttpStreamHandler handler, std::function<void(ExchangeEnd end, std::string detail)> done);

}  // namespace quorvel::services
