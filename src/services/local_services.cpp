/*
 * Tracks in-flight requests by id so that they can be cancelled from outside, and runs exchanges
 * on one lazily built HTTP client. Registering puts a token and a fresh serial into the pending
 * map; a release, cancel or shutdown takes the entry out under the lock and fires the token once
 * the lock is free. A cancel that finds no entry leaves the id in the early set, where the next
 * registration of that id meets it.
 */
#include "services/local_services.hpp"

#include <exception>
#include <stdexcept>
#include <vector>

namespace quorvel::services {
namespace {

bool is_request_id_byte(char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Fires the tokens after the registry's locks are released: a token's callbacks
// wake the client's thread and must not run under our locks.
void fire_all(std::vector<CancelToken>& tokens) {
    for (auto& token : tokens) token.cancel();
}

}  // namespace

// services_ shares ownership, so the registry is still alive here. The map keeps a token and a
// serial, not the LocalRequest, so no ownership cycle forms.
LocalRequest::~LocalRequest() { release_local_request(*services_, id_, serial_); }

LocalServices::LocalServices(HttpClientOptions client_options) : client_options_(std::move(client_options)) {
    client_options_.user_agent.clear();
}

LocalServices::~LocalServices() { shutdown_local_services(*this); }

void LocalServices::poison_registry_for_test() {
    auto poison = [](auto& guarded) {
        try {
            guarded.with([](auto&) -> int { throw std::runtime_error("poisoned for a test"); });
        } catch (const std::runtime_error&) {
        }
    };
    poison(pending_requests_);
    poison(early_cancellations_);
}

Status ensure_main_window(std::string_view window) {
    if (window != "main") return fail(kMainWindowOnly);
    return {};
}

bool is_valid_request_id(std::string_view id) {
    if (id.size() != kRequestIdBytes) return false;
    for (char c : id) {
        if (!is_request_id_byte(c)) return false;
    }
    return true;
}

Result<std::unique_ptr<LocalRequest>> register_local_request(const std::shared_ptr<LocalServices>& services,
                                                             std::string_view id) {
    if (!is_valid_request_id(id)) return fail(kInvalidRequestId);
    CancelToken token;
    const std::string key(id);
    // Held until the return, across both the early check and the insertion. cancel_local_request
    // takes the same lock first, so a cancel falls either wholly before this (its id is in the
    // early set) or wholly after (it finds the entry); between the two steps it would be lost.
    auto pending = services->pending_requests_.lock(kRequestStateUnavailable);
    if (!pending) return std::move(pending).take_error();
    {
        auto early = services->early_cancellations_.lock(kRequestStateUnavailable);
        if (!early) return std::move(early).take_error();
        if ((*early)->erase(key) > 0) return fail(kRequestCancelled);
    }
    auto& requests = **pending;
    // A duplicate id is refused rather than replaced, because replacing the entry would lose the
    // running request's token and leave that request beyond cancelling.
    if (requests.size() >= kMaxPendingRequests || requests.contains(key)) return fail(kRequestsBusy);
    const std::uint64_t serial = services->next_serial_.fetch_add(1);
    requests.emplace(key, LocalServices::PendingEntry{serial, token});
    return std::unique_ptr<LocalRequest>(new LocalRequest(services, key, serial, token));
}

void release_local_request(LocalServices& services, const std::string& id, std::uint64_t serial) {
    std::vector<CancelToken> dropped;
    {
        auto pending = services.pending_requests_.lock_even_if_poisoned();
        if (pending.poisoned()) return;
        auto found = pending->find(id);
        // The id alone does not prove ownership. If serial 5 is cancelled and the id registered
        // again as serial 6, the first LocalRequest is destroyed later with 5, sees 6 and leaves
        // the newer entry alone.
        if (found == pending->end() || found->second.serial != serial) return;
        dropped.push_back(found->second.token);
        pending->erase(found);
    }
    // The token fires after an ordinary finish too. Keep the LocalRequest alive until the
    // exchange's done callback has run, or run_local_exchange reports the exchange as cancelled.
    fire_all(dropped);
}

Status cancel_local_request(LocalServices& services, const std::string& window, std::string_view id) {
    if (auto main = ensure_main_window(window); !main) return main;
    if (id.size() != kRequestIdBytes) return fail(kInvalidRequestId);
    const std::string key(id);
    std::vector<CancelToken> cancelled;
    {
        auto pending = services.pending_requests_.lock_even_if_poisoned();
        if (pending.poisoned()) return {};
        auto found = pending->find(key);
        if (found != pending->end()) {
            cancelled.push_back(found->second.token);
            pending->erase(found);
        } else {
            auto early = services.early_cancellations_.lock_even_if_poisoned();
            // A cancel that comes after its request has ended lands here as well, and its id stays
            // until it is registered again or a shutdown clears the set. The cap bounds such
            // leftovers.
            if (!early.poisoned() && early->size() < kMaxEarlyCancellations) early->insert(key);
        }
    }
    fire_all(cancelled);
    return {};
}

// The two locks are taken in turn, not nested. LocalRequest objects still alive later find no
// entry with their serial and release nothing; new registrations are accepted as before.
void shutdown_local_services(LocalServices& services) {
    std::vector<CancelToken> dropped;
    {
        auto pending = services.pending_requests_.lock_even_if_poisoned();
        if (!pending.poisoned()) {
            for (auto& [id, entry] : *pending) dropped.push_back(entry.token);
            pending->clear();
        }
    }
    {
        auto early = services.early_cancellations_.lock_even_if_poisoned();
        if (!early.poisoned()) early->clear();
    }
    fire_all(dropped);
}

std::size_t pending_local_request_count(LocalServices& services) {
    auto pending = services.pending_requests_.lock_even_if_poisoned();
    return pending->size();
}

Result<std::shared_ptr<HttpClient>> local_http_client(LocalServices& services) {
    // Held while building, so callers racing for the first client wait and then share one. client_
    // is set only from a non-null result, so after a failure it stays empty and the next call
    // builds again.
    std::lock_guard lock(services.client_lock_);
    if (services.client_) return services.client_;
    try {
        auto built = services.build_client_ ? services.build_client_(services.client_options_)
                                            : std::make_shared<HttpClient>(services.client_options_);
        if (!built) return fail(kClientUnavailable);
        services.client_ = std::move(built);
    } catch (const std::exception&) {
        return fail(kClientUnavailable);
    }
    return services.client_;
}

HttpRequest make_local_request(std::string method, std::string url) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.push_back({"accept", "*/*"});
    request.timeout = kLocalRequestTimeout;
    request.connect_timeout = kLocalConnectTimeout;
    request.follow_redirects = false;
    // LocalResponseReader inflates gzip itself under its own limit, so the client has to hand over
    // the body as it was sent.
    request.accept_gzip = false;
    request.max_body_bytes = SIZE_MAX;
    return request;
}

void run_local_exchange(HttpClient& client, const HttpRequest& request, const CancelToken& cancel,
                        HttpStreamHandler handler, std::function<void(ExchangeEnd, std::string)> done) {
    auto head_seen = std::make_shared<std::atomic<bool>>(false);
    HttpStreamHandler watched;
    // The flag is set before the handler sees the head, so a failure from that moment on counts as
    // interrupted, not unreachable. It is shared because both callbacks outlive this function.
    watched.on_head = [head_seen, on_head = std::move(handler.on_head)](const HttpResponseHead& head) {
        head_seen->store(true);
        return on_head ? on_head(head) : true;
    };
    watched.on_data = std::move(handler.on_data);
    client.stream_async(request, std::move(watched), cancel,
                        [cancel, head_seen, done = std::move(done)](Result<HttpResponseHead> result) {
                            // Tested first, so a fired token wins over whatever the client
                            // reports, even a complete answer.
                            if (cancel.cancelled()) return done(ExchangeEnd::cancelled, std::string(kHttpCancelled));
                            if (result) return done(ExchangeEnd::completed, {});
                            done(head_seen->load() ? ExchangeEnd::interrupted : ExchangeEnd::unreachable,
                                 result.error());
                        });
}

}  // namespace quorvel::services
