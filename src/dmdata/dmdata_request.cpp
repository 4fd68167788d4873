/*
 * Carries an action from its window and name to one answer or one error code. A call that passes
 * the window check, other than "status", queues for the request lock, moves to a blocking lane and
 * is split there: local actions change the settings, the key and the shared state, while network
 * actions first get a key and a client. The request builders and body readers further down are
 * what those network actions call, with the context prepared here. The settings file is written
 * before the configuration in memory changes, so a failed save does not leave the program running
 * on settings it could not keep.
 */
#include "dmdata/dmdata_request.hpp"

#include <condition_variable>
#include <exception>
#include <future>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_history.hpp"
#include "dmdata/dmdata_management.hpp"
#include "dmdata/dmdata_rest.hpp"
#include "platform/file_replace.hpp"
#include "support/clock.hpp"
#include "support/endpoints.hpp"
#include "support/json_read.hpp"
#include "support/runtime.hpp"
#include "support/form_encoding.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

constexpr std::string_view kRequestConfigStore = "config_store";
constexpr std::string_view kRequestMissingKey = "missing_key";
constexpr std::string_view kRequestNetwork = "network";
constexpr std::string_view kRequestInvalidResponse = "invalid_response";
// The settings are written here first and renamed over the file.
constexpr std::string_view kSettingsTemporaryExtension = "quorvel-next";

// "status" has no entry because it is answered before names are looked up.
enum class DmdataAction {
    connect, disconnect, forget, usage, close_socket, history_list, history_read, history_event, tsunami_stations
};

std::optional<DmdataAction> dmdata_action_named(std::string_view name) {
    static constexpr std::pair<std::string_view, DmdataAction> kActions[] = {
        {"connect", DmdataAction::connect},
        {"disconnect", DmdataAction::disconnect},
        {"forget", DmdataAction::forget},
        {"usage", DmdataAction::usage},
        {"close_socket", DmdataAction::close_socket},
        {"history_list", DmdataAction::history_list},
        {"history_read", DmdataAction::history_read},
        {"history_event", DmdataAction::history_event},
        {"tsunami_stations", DmdataAction::tsunami_stations},
    };
    for (const auto& [text, action] : kActions) {
        if (text == name) return action;
    }
    return std::nullopt;
}

// Members of an input that is not an object count as absent.
const json& input_member(const json& input, std::string_view name) {
    // Static, so the returned reference outlives the call. A member that is found is returned as a
    // reference into `input` and lasts only as long as that does.
    static const json absent;
    if (!input.is_object()) return absent;
    auto found = input.find(name);
    return found == input.end() ? absent : *found;
}

// Uses the host's corrected time when it supplies such a function, else the plain UTC clock.
std::int64_t action_clock(const DmdataHost& host) { return host.corrected_now ? host.corrected_now() : utc_now_ms(); }

// A key given to "connect": a non-empty string, else the stored one is kept.
std::optional<std::string> new_api_key(const json& input) {
    const json& key = input_member(input, "apiKey");
    if (!key.is_string() || key.get_ref<const std::string&>().empty()) return std::nullopt;
    return key.get<std::string>();
}

// Tells a store that could not be read, whose own error is passed on, from a store that holds no
// key. The key itself is dropped; only its presence matters here.
Status require_stored_key() {
    auto key = load_dmdata_api_key();
    if (!key) return std::move(key).take_error();
    if (!key->has_value()) return fail(std::string(kRequestMissingKey));
    return {};
}

// The steps go from checks to lasting changes: configuration, key, settings file, memory, then the
// restart. An invalid configuration is therefore refused before a new key replaces the stored one.
// If a later step fails, a key already stored stays stored.
DmdataAnswer run_connect(Dmdata& state, const DmdataHost& host, const json& input) {
    auto config = read_dmdata_config(input_member(input, "config"));
    if (!config) return fail("invalid_config");
    // Set before validation, so that the settings checked are exactly those that will be saved,
    // whatever the input said about `enabled`.
    config->enabled = true;
    if (auto valid = validate_dmdata_settings(*config); !valid) return fail("invalid_config");

    if (auto key = new_api_key(input)) {
        if (!is_valid_dmdata_api_key(*key)) return fail("invalid_key");
        if (auto stored = store_dmdata_api_key(*key); !stored) return std::move(stored).take_error();
        // Socket ids and history gathered with the former key may belong to another account, so
        // they are dropped. The revision goes up here and in "forget", which makes a change of key
        // visible to code that remembers the earlier number.
        std::lock_guard lock(state.lock);
        state.inner.known_socket_ids.clear();
        state.inner.history_items.clear();
        state.inner.history_reads.clear();
        ++state.inner.credential_revision;
    }
    // Also covers a connect without `apiKey`, which relies on a key stored earlier; with none,
    // nothing is written to the settings.
    if (auto present = require_stored_key(); !present) return std::move(present).take_error();
    // The folder may be created here, because a first connect can come before any settings exist.
    if (auto saved = save_dmdata_settings(*config, true); !saved) return std::move(saved).take_error();
    {
        std::lock_guard lock(state.lock);
        state.inner.config = std::move(config).value();
        state.inner.has_key = true;
    }
    update_dmdata_status(state, host, "connecting", std::nullopt, std::nullopt);
    // Raised last, once configuration, `has_key` and status are in place, so a restart it triggers
    // finds the new values.
    state.restart_signal.raise();
    return dmdata_status_snapshot(state, true);
}

// The key and the gathered lists are kept, so a later connect needs no `apiKey`.
DmdataAnswer run_disconnect(Dmdata& state, const DmdataHost& host) {
    if (auto saved = save_disabled_dmdata_settings(state); !saved) return std::move(saved).take_error();
    update_dmdata_status(state, host, "disconnected", std::nullopt, std::nullopt);
    return dmdata_status_snapshot(state, true);
}

// The session is switched off before the key goes. If removing the key fails, the settings are
// already saved as disabled, but `has_key` and the lists keep their values and the action can be
// repeated.
DmdataAnswer run_forget(Dmdata& state, const DmdataHost& host) {
    if (auto saved = save_disabled_dmdata_settings(state); !saved) return std::move(saved).take_error();
    if (auto forgotten = forget_dmdata_api_key(); !forgotten) return std::move(forgotten).take_error();
    {
        std::lock_guard lock(state.lock);
        DmdataInner& inner = state.inner;
        inner.has_key = false;
        inner.recent_reports.clear();
        // This is the running size of `recent_reports`, so it has to be reset together with the
        // list.
        inner.recent_report_bytes = 0;
        inner.known_socket_ids.clear();
        inner.history_items.clear();
        inner.history_reads.clear();
        ++inner.credential_revision;
    }
    update_dmdata_status(state, host, "disconnected", std::nullopt, std::nullopt);
    return dmdata_status_snapshot(state, true);
}

DmdataAnswer run_network_action(Dmdata& state, const DmdataHost& host, const DmdataRequestSettings& settings,
                                DmdataAction action, const json& input) {
    // Key and client come before the input, so that without a key every network
    // action answers "missing_key", whatever it was given.
    auto key = load_dmdata_api_key();
    if (!key) return std::move(key).take_error();
    if (!key->has_value()) return fail(std::string(kRequestMissingKey));
    std::unique_ptr<HttpClient> client;
    // A client that cannot be built is answered like a service that cannot be reached, so no
    // exception leaves the action.
    try {
        client = std::make_unique<HttpClient>(HttpClientOptions{settings.ca_file});
    } catch (const std::exception&) {
        return fail(std::string(kRequestNetwork));
    }
    // The context refers to the client and the settings without owning them. That holds because
    // each action below finishes before this function returns.
    const DmdataActionContext context{*client, settings, std::move(**key)};
    switch (action) {
        case DmdataAction::usage: return run_dmdata_usage(state, context, action_clock(host));
        case DmdataAction::close_socket: return run_dmdata_close_socket(state, host, context, input);
        case DmdataAction::history_list: return run_dmdata_history_list(state, context, input);
        case DmdataAction::history_read: return run_dmdata_history_read(state, context, input);
        case DmdataAction::history_event: return run_dmdata_history_event(state, context, input);
        case DmdataAction::tsunami_stations: return run_dmdata_tsunami_stations(context);
        // The local actions are taken out by `run_locked_action`, so this branch only completes
        // the switch.
        default: return fail("invalid_action");
    }
}

// The caller must hold the request lock: the actions take the state's mutex in short separate
// steps and count on no other action running between them.
DmdataAnswer run_locked_action(Dmdata& state, const DmdataHost& host, const DmdataRequestSettings& settings,
                               DmdataAction action, const json& input) {
    switch (action) {
        case DmdataAction::connect: return run_connect(state, host, input);
        case DmdataAction::disconnect: return run_disconnect(state, host);
        case DmdataAction::forget: return run_forget(state, host);
        default: return run_network_action(state, host, settings, action, input);
    }
}

}  // namespace

DmdataRequestSettings dmdata_request_settings(const EndpointTable& table) {
    DmdataRequestSettings settings;
    // Trailing slashes are removed because the prefix and the request paths bring their own: an
    // origin ending in "/" with "/v2" gives one slash between them, not two.
    std::string origin = table.url(kDmdataApiEndpoint);
    while (origin.ends_with('/')) origin.pop_back();
    settings.rest_base = origin + std::string(kDmdataRestPrefix);
    settings.data_base = table.url(kDmdataDataEndpoint);
    while (settings.data_base.ends_with('/')) settings.data_base.pop_back();
    settings.ca_file = table.ca_file();
    return settings;
}

void dmdata_request_async(std::shared_ptr<Dmdata> state, DmdataHost host, DmdataRequestSettings settings,
                          std::string window, std::string action, json input,
                          std::function<void(DmdataAnswer)> done) {
    if (window != "main" && window != "settings") return done(fail("forbidden_window"));
    if (action == "status") return done(dmdata_status_snapshot(*state, true));
    // An unknown name is not refused here. It queues like the others and gets "invalid_action" in
    // its turn, which keeps the answers in order.
    auto selected = dmdata_action_named(action);
    // Taken while `state` still holds the pointer, since the capture below moves it away. The
    // callback then keeps the object, and the lock inside it, alive.
    Dmdata& lock_owner = *state;
    // Nobody else holds this fresh token, so a queued call cannot be withdrawn and waits for its
    // turn.
    lock_owner.request_lock.acquire(
        CancelToken(), [state = std::move(state), host = std::move(host), settings = std::move(settings), selected,
                        input = std::move(input), done = std::move(done)](std::optional<AsyncFifoLock::Guard> guard) {
            if (!guard) return done(fail("invalid_action"));
            // The guard is put behind a shared pointer so that the task can carry it by copy. The
            // request lock stays taken until the guard is destroyed.
            auto held = std::make_shared<AsyncFifoLock::Guard>(std::move(*guard));
            // The actions block on files, the credential store and the network.
            // They run in a lane of their own, so a silent service never holds up the
            // program's other commands (nor "status", which answers without queueing).
            Runtime::instance().spawn_blocking(
                BlockingLane::dmdata, [state, host, settings, selected, input, done, held]() mutable {
                    DmdataAnswer answer = selected ? run_locked_action(*state, host, settings, *selected, input)
                                                   : DmdataAnswer(fail("invalid_action"));
                    // Answered before the next caller is let in, so answers arrive in the
                    // order the callers were served.
                    done(std::move(answer));
                    held.reset();
                });
        });
}

// Blocks the calling thread. It must not be called for a queued action from inside a `done`
// callback, because that callback runs while the request lock is still held and both would wait
// for ever.
DmdataAnswer dmdata_dispatch_action(const std::shared_ptr<Dmdata>& state, const DmdataHost& host,
                                    const DmdataRequestSettings& settings, const std::string& window,
                                    const std::string& action, const json& input) {
    // A promise cannot be copied, but a `std::function` target must be. The shared pointer solves
    // this and keeps the promise alive until the callback has set it.
    auto answer = std::make_shared<std::promise<DmdataAnswer>>();
    auto future = answer->get_future();
    dmdata_request_async(state, host, settings, window, action, input,
                         [answer](DmdataAnswer result) { answer->set_value(std::move(result)); });
    return future.get();
}

// ---------------------------------------------------------------------------
// Requests and readers

std::string dmdata_form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    return support::form_encoded_pairs(pairs);
}

HttpRequest dmdata_action_request(const DmdataActionContext& action, std::string method, std::string_view path,
                                  const std::vector<std::pair<std::string, std::string>>& query) {
    HttpRequest request = build_dmdata_request(action.settings.rest_base, action.api_key, std::move(method), path);
    // The pairs status/open and limit/100 give "?status=open&limit=100". Without pairs no "?" is
    // added.
    if (!query.empty()) request.url += "?" + dmdata_form_encode(query);
    request.connect_timeout = action.settings.connect_timeout;
    request.timeout = action.settings.request_timeout;
    // A redirect comes back as its own status, so a 302 ends as "http_302" in the body reader and
    // the credentials are not sent on to another address.
    request.follow_redirects = false;
    return request;
}

HttpRequest dmdata_data_request(const DmdataActionContext& action, std::string_view path) {
    // The data host is not under the REST base, but takes the same Basic credentials.
    HttpRequest request = build_dmdata_request(action.settings.data_base, action.api_key, "GET", path);
    request.connect_timeout = action.settings.connect_timeout;
    request.timeout = action.settings.request_timeout;
    request.follow_redirects = false;
    return request;
}

// Three endings are told apart after the transfer: no head at all, a status outside 200..299, and
// a body past the limit. This relies on `stream` still returning the head when a handler stops the
// reading.
Result<std::string> read_dmdata_body_limited(const DmdataActionContext& action, const HttpRequest& request,
                                             std::size_t limit, std::string_view overflow_code) {
    HttpRequest bounded = request;
    // The limit is kept here, chunk by chunk, so that the error is ours.
    bounded.max_body_bytes = std::numeric_limits<std::size_t>::max();
    long status = 0;
    bool overflow = false;
    std::string body;
    HttpStreamHandler handler;
    handler.on_head = [&status](const HttpResponseHead& head) {
        status = head.status;
        // Returning false on an error status stops the transfer before the body.
        return head.success();
    };
    handler.on_data = [&](std::string_view chunk) {
        // The body never exceeds the limit, so the subtraction cannot wrap, as adding the sizes
        // could. With limit 10 and 7 bytes held, a chunk of 3 passes and a chunk of 4 stops the
        // reading with nothing of it appended.
        if (chunk.size() > limit - body.size()) {
            overflow = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto head = action.client.stream(bounded, std::move(handler), action.cancel);
    if (!head) return fail(std::string(kRequestNetwork));
    if (head->status < 200 || head->status > 299) return fail("http_" + std::to_string(head->status));
    if (overflow) return fail(std::string(overflow_code));
    return body;
}

DmdataAnswer parse_dmdata_list_body(std::string_view body) {
    auto parsed = json_read::parse_strict(body);
    if (!parsed || !parsed->is_object()) return fail(std::string(kRequestInvalidResponse));
    auto status = parsed->find("status");
    auto items = parsed->find("items");
    // Comparing JSON with a string is simply unequal for other types, so a numeric `status` is
    // refused without an exception.
    if (status == parsed->end() || *status != "ok" || items == parsed->end() || !items->is_array())
        return fail(std::string(kRequestInvalidResponse));
    // The whole object is returned, not just `items`, because paged callers also need the
    // `nextToken` beside it.
    return std::move(parsed).value();
}

DmdataAnswer parse_dmdata_management_list(const DmdataActionContext& action, const HttpRequest& request) {
    // An oversized body gets the same code as an unreadable one, so callers need not treat it
    // separately.
    auto body = read_dmdata_body_limited(action, request, kManagementListLimit, kRequestInvalidResponse);
    if (!body) return std::move(body).take_error();
    return parse_dmdata_list_body(*body);
}

DmdataAnswer parse_dmdata_history_list(const DmdataActionContext& action, const HttpRequest& request) {
    auto body = read_dmdata_body_limited(action, request, kHistoryListLimit);
    if (!body) return std::move(body).take_error();
    return parse_dmdata_list_body(*body);
}

// Both handlers decline, so the transfer ends at the head. Statuses such as 404 or 500 are values
// here, not failures, and the caller decides what they mean.
Result<long> send_dmdata_status_only(const DmdataActionContext& action, const HttpRequest& request) {
    HttpStreamHandler handler;
    handler.on_head = [](const HttpResponseHead&) { return false; };
    handler.on_data = [](std::string_view) { return false; };
    auto head = action.client.stream(request, std::move(handler), action.cancel);
    if (!head) return fail(std::string(kRequestNetwork));
    return head->status;
}

bool pause_unless_cancelled(std::chrono::milliseconds duration, const CancelToken& cancel) {
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
    };
    // Shared with the callback, so a cancel that arrives as this function returns still finds a
    // valid mutex and flag.
    auto wake = std::make_shared<Wake>();
    // Kept in a named variable so that the registration lasts through the wait.
    auto registration = cancel.on_cancel([wake] {
        {
            // The flag changes under the mutex, so a cancel cannot slip in between the waiter's
            // test of it and its going to sleep.
            std::lock_guard lock(wake->mutex);
            wake->cancelled = true;
        }
        wake->changed.notify_all();
    });
    std::unique_lock lock(wake->mutex);
    // The test of the flag covers a cancel that came before the wait and ignores spurious
    // wake-ups. After the full duration the flag is still false and the result is true.
    wake->changed.wait_for(lock, duration, [&] { return wake->cancelled; });
    return !wake->cancelled;
}

// ---------------------------------------------------------------------------
// Settings

Status save_dmdata_settings(const DmdataConfig& config, bool create_folder) {
    auto path = dmdata_settings_path();
    if (!path) return std::move(path).take_error();
    if (create_folder) {
        // A bare file name has no folder to create, so it is refused before the call below gets an
        // empty path.
        if (!path->has_parent_path()) return fail(std::string(kRequestConfigStore));
        std::error_code error;
        // This form reports failure through `error` instead of throwing; a folder that already
        // exists is not an error.
        std::filesystem::create_directories(path->parent_path(), error);
        if (error) return fail(std::string(kRequestConfigStore));
    }
    std::filesystem::path temporary = *path;
    // Replaces the extension and keeps the folder: "settings.json" would become
    // "settings.quorvel-next" beside it, so the rename stays within one file system.
    temporary.replace_extension(kSettingsTemporaryExtension);
    if (!platform::write_file_atomically(*path, temporary, write_dmdata_config(config)))
        return fail(std::string(kRequestConfigStore));
    return {};
}

Status save_disabled_dmdata_settings(Dmdata& state) {
    DmdataConfig config;
    {
        // Works on a copy, so the state's mutex is not held while the file is written. The request
        // lock held by the callers keeps a connect from replacing the configuration in between.
        std::lock_guard lock(state.lock);
        config = state.inner.config;
    }
    config.enabled = false;
    if (auto saved = save_dmdata_settings(config, false); !saved) return saved;
    // Reached only after the save, so the running client and the file do not disagree when the
    // disk refuses the write.
    disable_dmdata_client(state);
    return {};
}

}  // namespace quorvel::dmdata
