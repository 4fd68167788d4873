/*
 * Keeps a Unix clock by adding monotonic elapsed time to a stored base, and corrects that base
 * from network samples. A run of `synchronize` tries two NTP groups in turn and then an HTTP
 * endpoint; a usable result goes through `apply_locked`, which rewrites `state_` and copies its
 * three base numbers into `base_`. `corrected_now` and `corrected_at` read `base_` without a lock,
 * while snapshots read `state_` under a shared `clock_mutex_`. `sync_gate_` is taken before
 * `clock_mutex_`, and an optional background thread repeats unforced runs until one succeeds or
 * the object is destroyed.
 */
#include "app/network_time.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include "platform/http_client.hpp"
#include "support/ascii_case.hpp"
#include "support/clock.hpp"
#include "support/text_trim.hpp"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kAgreementWindowMs = 250;
constexpr std::size_t kMaxWolfxBodyBytes = 64 * 1024;

// An instant at or before `from` counts as zero elapsed time, so a reading asked for before the
// base yields the base itself. Fractions of a millisecond are cut off.
std::int64_t whole_ms_between(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// Trailing slashes are stripped because the callers' paths begin with one; a base ending in "//"
// would otherwise give a URL with three in a row.
std::string endpoint_url(const std::string& base, std::string_view path) {
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + std::string(path);
}

Result<std::string> fetch_wolfx(const NetworkTimeEndpoints& endpoints, const NetworkTimeSettings& settings,
                                const std::string& url) {
    HttpClient client(HttpClientOptions{.extra_ca_file = endpoints.extra_ca_file});
    HttpRequest request;
    request.url = url;
    request.timeout = settings.http_timeout;
    request.connect_timeout = settings.http_timeout;
    request.max_body_bytes = kMaxWolfxBodyBytes;
    // A transport error keeps its own text, and an answer with a non-success status becomes a
    // failure too, so callers only ever parse the body of a successful answer.
    auto response = client.send(request);
    if (!response) return std::move(response).take_error();
    if (!response->success()) return fail("HTTP status " + std::to_string(response->status));
    return std::move(response->body);
}

}  // namespace

std::string_view network_time_strategy_name(NetworkTimeStrategy strategy) {
    switch (strategy) {
        case NetworkTimeStrategy::china: return "china";
        case NetworkTimeStrategy::international: return "international";
        case NetworkTimeStrategy::automatic: break;
    }
    // Shared by `automatic` and by a value outside the enumeration, so the function always returns
    // a name.
    return "auto";
}

std::optional<NetworkTimeStrategy> parse_network_time_strategy(std::string_view text) {
    if (text == "auto") return NetworkTimeStrategy::automatic;
    if (text == "china") return NetworkTimeStrategy::china;
    if (text == "international") return NetworkTimeStrategy::international;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The clock

NetworkTime::NetworkTime(NetworkTimeEndpoints endpoints, NetworkTimeSettings settings)
    : NetworkTime(std::move(endpoints), settings, Clock::now(), utc_now_ms()) {}

NetworkTime::NetworkTime(NetworkTimeEndpoints endpoints, NetworkTimeSettings settings, Clock::time_point base_instant,
                         std::int64_t base_unix_ms)
    : endpoints_(std::move(endpoints)), settings_(settings) {
    // No lock is taken, since no other thread can hold the object yet. `base_` is all zeros until
    // the publish below, so it must come after both assignments.
    state_.base_instant = base_instant;
    state_.base_unix_ms = base_unix_ms;
    publish_base_locked();
}

NetworkTime::~NetworkTime() {
    {
        // The flag is set under the mutex so that the loop cannot test it, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(background_mutex_);
        background_stopping_ = true;
    }
    background_wake_.notify_all();
    // A run already in progress is not interrupted: the join lasts until that run returns and the
    // loop sees the flag.
    if (background_.joinable()) background_.join();
}

// Slews by at most a tenth of the elapsed time. With base 1,000,000, 500 ms elapsed and -80
// pending, the bound is 50, so the reading is 1,000,450 with -30 left; from 800 ms on, all 80 are
// applied. One more elapsed millisecond moves the bound by at most one, so a negative correction
// can hold the reading still but not turn it back.
NetworkTime::Reading NetworkTime::read_clock(const BaseValues& base, Clock::time_point now) {
    std::int64_t elapsed = whole_ms_between(base.base_instant, now);
    std::int64_t bound = elapsed / 10;
    std::int64_t applied = std::clamp(base.pending_correction_ms, -bound, bound);
    std::int64_t unix_ms = saturating_add(saturating_add(base.base_unix_ms, elapsed), applied);
    return {unix_ms, base.pending_correction_ms - applied};
}

NetworkTime::Reading NetworkTime::read_clock(const ClockState& state, Clock::time_point now) {
    return read_clock(BaseValues{state.base_instant, state.base_unix_ms, state.pending_correction_ms}, now);
}

// Writers are serialised by `clock_mutex_`; readers retry while a write is in
// progress or when it ended between their first and last look at `sequence`.
// A reader takes its instant inside that window and a writer takes its own only
// once the write is marked, so no reading pairs the old base with an instant
// later than the new base's: the clock never runs back across a new sample.
void NetworkTime::begin_base_write_locked() {
    std::uint64_t sequence = base_.sequence.load(std::memory_order_relaxed);
    // Already odd means the caller has marked this write. Adding one again would make the number
    // even and show readers a half-written base, so the call must be harmless when repeated.
    if (sequence & 1U) return;
    base_.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void NetworkTime::publish_base_locked() {
    begin_base_write_locked();
    std::uint64_t sequence = base_.sequence.load(std::memory_order_relaxed);
    base_.base_instant.store(state_.base_instant.time_since_epoch().count(), std::memory_order_relaxed);
    base_.base_unix_ms.store(state_.base_unix_ms, std::memory_order_relaxed);
    base_.pending_correction_ms.store(state_.pending_correction_ms, std::memory_order_relaxed);
    // The number is odd here, so adding one makes it even again, for example 4, 5, 6 over one
    // write. The release order makes the three stores above visible to a reader that sees the new
    // number.
    base_.sequence.store(sequence + 1, std::memory_order_release);
}

template <typename Instant>
NetworkTime::BaseValues NetworkTime::read_base(Instant&& instant, Clock::time_point& now) const {
    BaseValues copy;
    for (;;) {
        std::uint64_t before = base_.sequence.load(std::memory_order_acquire);
        // Spins instead of blocking, which is short because a writer does no I/O between the mark
        // and the publish.
        if (before & 1U) continue;
        Clock::rep base_instant = base_.base_instant.load(std::memory_order_relaxed);
        copy.base_unix_ms = base_.base_unix_ms.load(std::memory_order_relaxed);
        copy.pending_correction_ms = base_.pending_correction_ms.load(std::memory_order_relaxed);
        // Called anew on every attempt, so a retry does not pair a fresh base with the instant of
        // an abandoned look.
        now = instant();
        // Keeps the data loads above from being ordered after the second look at `sequence`;
        // without it a torn copy could pass the check.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (base_.sequence.load(std::memory_order_relaxed) != before) continue;
        copy.base_instant = Clock::time_point(Clock::duration(base_instant));
        return copy;
    }
}

std::int64_t NetworkTime::corrected_now() const {
    Clock::time_point now;
    BaseValues base = read_base([] { return Clock::now(); }, now);
    return read_clock(base, now).unix_ms;
}

std::int64_t NetworkTime::corrected_at(Clock::time_point at) const {
    Clock::time_point now;
    // The callback hands back the fixed instant, so `now` equals `at` however often the read is
    // retried.
    BaseValues base = read_base([at] { return at; }, now);
    return read_clock(base, now).unix_ms;
}

NetworkTimeSnapshot NetworkTime::snapshot() const {
    std::shared_lock lock(clock_mutex_);
    // Read with the lock held, so no writer can replace the base between this instant and the
    // fields copied below.
    auto reading = read_clock(state_, Clock::now());
    return {state_.synchronized_at, state_.source, reading.unix_ms, reading.remaining_correction_ms,
            state_.revision, state_.synchronized, state_.strategy};
}

NetworkTimeSnapshot NetworkTime::snapshot_at(Clock::time_point now) const {
    std::shared_lock lock(clock_mutex_);
    auto reading = read_clock(state_, now);
    return {state_.synchronized_at, state_.source, reading.unix_ms, reading.remaining_correction_ms,
            state_.revision, state_.synchronized, state_.strategy};
}

void NetworkTime::apply_sample(std::int64_t network_ms, std::string source) {
    std::unique_lock lock(clock_mutex_);
    // Marked before the clock is read in the next line's argument; `publish_base_locked` finds the
    // mark and completes the same write.
    begin_base_write_locked();
    apply_locked(Clock::now(), network_ms, std::move(source));
}

void NetworkTime::apply_sample_at(Clock::time_point now, std::int64_t network_ms, std::string source) {
    std::unique_lock lock(clock_mutex_);
    apply_locked(now, network_ms, std::move(source));
}

// Needs `clock_mutex_` held exclusively. The first sample replaces the base outright, in either
// direction. Later ones start from the value shown at `now` and leave the difference pending:
// shown 1,000,000 against network 1,000,300 leaves 300, which takes 3,000 ms to work off.
void NetworkTime::apply_locked(Clock::time_point now, std::int64_t network_ms, std::string source) {
    std::int64_t shown = read_clock(state_, now).unix_ms;
    if (!state_.synchronized) {
        state_.base_unix_ms = network_ms;
        state_.pending_correction_ms = 0;
    } else {
        // What remained of an earlier correction is dropped: `shown` already
        // holds the part applied so far.
        state_.base_unix_ms = shown;
        state_.pending_correction_ms = saturating_sub(network_ms, shown);
    }
    state_.base_instant = now;
    publish_base_locked();
    ++state_.revision;
    state_.source = std::move(source);
    state_.synchronized = true;
    state_.synchronized_at = network_ms;
    // Lets an unforced run tell whether the last success belongs to the strategy now in force;
    // after a change of strategy it goes to the network again.
    state_.synchronized_strategy = state_.strategy;
    state_.last_failure.reset();
}

// ---------------------------------------------------------------------------
// Synchronisation

Result<NetworkTimeSnapshot> NetworkTime::synchronize(std::optional<NetworkTimeStrategy> strategy, bool force) {
    // Callers queue here for the length of a run. An unforced caller that waited then finds the
    // result of the run before it and returns without traffic of its own.
    std::lock_guard gate(sync_gate_);
    NetworkTimeStrategy effective;
    {
        std::unique_lock lock(clock_mutex_);
        // Stored before any network work, so a requested strategy stays in force even if the run
        // fails.
        if (strategy) state_.strategy = *strategy;
        effective = state_.strategy;
        if (!force) {
            auto now = Clock::now();
            // Empty until the first success, so it matches no strategy and a fresh clock falls
            // through to the checks below.
            if (state_.synchronized_strategy == effective) {
                auto reading = read_clock(state_, now);
                return NetworkTimeSnapshot{state_.synchronized_at, state_.source, reading.unix_ms,
                                           reading.remaining_correction_ms, state_.revision,
                                           state_.synchronized, state_.strategy};
            }
            const auto& failure = state_.last_failure;
            if (failure && failure->strategy == effective && now - failure->at < settings_.failure_reuse) {
                return fail(failure->text);
            }
        }
    }

    std::vector<std::string> failures;
    const auto* first = &endpoints_.international_servers;
    const auto* second = &endpoints_.china_servers;
    // The country lookup runs only for `automatic`, because the explicit strategies settle the
    // order by themselves. If it fails, its text joins `failures` but the run goes on.
    if (effective == NetworkTimeStrategy::china ||
        (effective == NetworkTimeStrategy::automatic && china_group_first(detect_country_code(failures)))) {
        std::swap(first, second);
    }
    // The first group to succeed ends the run. An empty server list simply counts as a failed
    // group.
    for (const auto* group : {first, second}) {
        auto result = run_group(*group);
        if (result) return result;
        failures.push_back(result.error());
    }
    auto wolfx = run_wolfx_time();
    if (wolfx) return wolfx;
    failures.push_back("Wolfx: " + wolfx.error());

    std::string text = "all network time sources failed (" + join(failures, "; ") + ")";
    {
        std::unique_lock lock(clock_mutex_);
        // Stamped at the end of the run, so `failure_reuse` counts from there. Forced runs store
        // their failure as well, and a later unforced run may answer with it.
        state_.last_failure = Failure{Clock::now(), effective, text};
    }
    return fail(text);
}

// An empty result covers both a failed lookup and an answer that names no country; only the failed
// lookup adds a line to `failures`.
std::optional<std::string> NetworkTime::detect_country_code(std::vector<std::string>& failures) {
    auto body = fetch_wolfx(endpoints_, settings_, endpoint_url(endpoints_.wolfx_base_url, "/geoip.php"));
    if (!body) {
        failures.push_back("IP region detection: " + body.error());
        return std::nullopt;
    }
    auto code = parse_wolfx_country_code(*body);
    if (!code) {
        failures.push_back("IP region detection: " + code.error());
        return std::nullopt;
    }
    return *code;
}

Result<NetworkTimeSnapshot> NetworkTime::run_group(const std::vector<std::string>& servers) {
    std::size_t count = std::min(servers.size(), kMaxServersPerGroup);
    // Sized before any thread starts and never resized, so each thread can write its own slot
    // without a lock.
    std::vector<std::optional<Result<NtpSample>>> results(count);
    std::vector<std::thread> queries;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            queries.emplace_back([&, i] {
                try {
                    results[i] = query_ntp_server(servers[i], settings_.ntp_timeout);
                } catch (...) {
                    results[i] = Result<NtpSample>(fail("NTP task panicked"));
                }
            });
        } catch (...) {
            // The thread could not be started, so the slot is filled here; the loop after the
            // joins dereferences every slot.
            results[i] = Result<NtpSample>(fail("NTP task panicked"));
        }
    }
    // Every thread must finish before the results are read, as the threads also hold references to
    // locals of this function.
    for (auto& query : queries) query.join();

    std::vector<NtpSample> samples;
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < count; ++i) {
        auto& result = *results[i];
        if (result) {
            samples.push_back(std::move(result.value()));
        } else {
            failures.push_back(servers[i] + ": " + result.error());
        }
    }
    // Individual failures are reported only if no server answered; otherwise the consensus is
    // formed among those that did.
    if (samples.empty()) return fail("NTP source group failed (" + join(failures, "; ") + ")");

    auto chosen = choose_consensus_sample(samples, Clock::now());
    if (!chosen) return std::move(chosen).take_error();
    const NtpSample& sample = samples[*chosen];
    {
        std::unique_lock lock(clock_mutex_);
        auto now = Clock::now();
        // The sample was true at `received_at`, so the time spent since then, including the wait
        // for the lock, is added before it is applied.
        apply_locked(now, saturating_add(sample.network_ms, whole_ms_between(sample.received_at, now)), sample.server);
    }
    // Called after the lock is released, because `snapshot` locks the same non-recursive mutex.
    return snapshot();
}

Result<NetworkTimeSnapshot> NetworkTime::run_wolfx_time() {
    // Taken before the request, so the measured time includes connecting; half of it is later
    // added to the server's time.
    auto started = Clock::now();
    std::string url = endpoint_url(endpoints_.wolfx_base_url, "/ntp.json");
    auto body = fetch_wolfx(endpoints_, settings_, url);
    if (!body) return std::move(body).take_error();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    auto network_ms = wolfx_time_to_network_ms(*body, seconds);
    if (!network_ms) return std::move(network_ms).take_error();
    apply_sample(*network_ms, url);
    return snapshot();
}

Status NetworkTime::start_background_sync() {
    if (background_started_.exchange(true)) return {};
    try {
        background_ = std::thread([this] { background_loop(); });
    } catch (const std::system_error& error) {
        // Cleared so that a later call can try again. After a successful start the flag stays set,
        // even once the thread has ended.
        background_started_ = false;
        return fail(error.what());
    }
    return {};
}

void NetworkTime::background_loop() {
    for (;;) {
        // Unforced, so a success that another caller obtained under the current strategy also ends
        // the loop. `background_mutex_` is not held during the run, which leaves the destructor
        // free to set its flag.
        if (synchronize(std::nullopt, false)) return;
        std::unique_lock lock(background_mutex_);
        if (background_wake_.wait_for(lock, settings_.retry_interval, [this] { return background_stopping_; })) {
            return;
        }
    }
}

std::shared_ptr<NetworkTime> create_network_time(NetworkTimeEndpoints endpoints, NetworkTimeSettings settings) {
    return std::make_shared<NetworkTime>(std::move(endpoints), settings);
}

Status start_network_time_sync(NetworkTime& clock) { return clock.start_background_sync(); }

// ---------------------------------------------------------------------------
// Pure rules

Result<std::size_t> choose_consensus_sample(const std::vector<NtpSample>& samples, Clock::time_point now) {
    std::vector<std::int64_t> estimates;
    estimates.reserve(samples.size());
    for (const auto& sample : samples) {
        // Samples arrive at different moments; carrying each forward to `now` makes them
        // comparable.
        estimates.push_back(saturating_add(sample.network_ms, whole_ms_between(sample.received_at, now)));
    }
    std::vector<std::int64_t> sorted = estimates;
    std::sort(sorted.begin(), sorted.end());
    std::int64_t anchor = 0;
    std::size_t best_support = 0;
    for (std::int64_t estimate : sorted) {
        std::int64_t upper = saturating_add(estimate, kAgreementWindowMs);
        auto support = static_cast<std::size_t>(
            std::count_if(sorted.begin(), sorted.end(), [&](std::int64_t x) { return x >= estimate && x <= upper; }));
        if (support >= best_support) {  // on a tie the later, larger estimate wins
            best_support = support;
            anchor = estimate;
        }
    }
    // A strict majority of the samples is required: one sample alone passes, two must agree, and
    // four need three. An empty list fails here too, since 0 <= 0.
    if (best_support <= samples.size() / 2) return fail("NTP responses did not reach consensus");

    std::optional<std::size_t> chosen;
    std::int64_t upper = saturating_add(anchor, kAgreementWindowMs);
    // Goes back to the unsorted estimates, whose positions match `samples`. The anchor's own
    // estimate always qualifies, so `chosen` is set by the end, and equal round trips keep the
    // earlier sample.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (estimates[i] < anchor || estimates[i] > upper) continue;
        if (!chosen || samples[i].round_trip < samples[*chosen].round_trip) chosen = i;
    }
    return *chosen;
}

// An unknown or blank country counts as China. Surrounding space and letter case do not matter, so
// " CN " matches.
bool china_group_first(const std::optional<std::string>& country_code) {
    if (!country_code) return true;
    std::string_view code = support::trim_ascii_space(*country_code);
    if (code.empty()) return true;
    return support::equals_ignoring_ascii_case(code, "cn");
}

Result<std::int64_t> wolfx_time_to_network_ms(std::string_view body, double seconds_since_request) {
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // turns into a failure.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return fail("invalid Wolfx time response");
    auto field = json.find("timestamp");
    if (field == json.end()) return fail("invalid Wolfx time response: missing timestamp");
    if (!field->is_number()) return fail("invalid Wolfx time response: timestamp is not a number");
    double timestamp = field->get<double>();
    if (!std::isfinite(timestamp) || timestamp <= 0.0) return fail("invalid Wolfx timestamp");
    // A value below ten billion is taken as seconds, a larger one as milliseconds: 1,700,000,000
    // becomes 1,700,000,000,000, which would itself pass unchanged.
    double milliseconds = timestamp < 10'000'000'000.0 ? timestamp * 1000.0 : timestamp;
    // Adds half of the request's duration in milliseconds as the answer's travel time, so 0.4 s
    // adds 200 ms.
    return round_to_int64_saturating(milliseconds + 500.0 * seconds_since_request);
}

Result<std::optional<std::string>> parse_wolfx_country_code(std::string_view body) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return fail("invalid IP region response");
    auto field = json.find("country_code");
    // An answer without a country is a success holding an empty value, unlike a field of the wrong
    // type, which is a failure.
    if (field == json.end() || field->is_null()) return std::optional<std::string>();
    if (!field->is_string()) return fail("invalid IP region response: country_code is not text");
    return std::optional<std::string>(field->get<std::string>());
}

// ---------------------------------------------------------------------------
// Commands

nlohmann::ordered_json network_time_snapshot_json(const NetworkTimeSnapshot& snapshot) {
    nlohmann::ordered_json json;
    json["unixMilliseconds"] = snapshot.unix_milliseconds;
    json["source"] = snapshot.source;
    json["synchronized"] = snapshot.synchronized;
    json["synchronizedAtUnixMilliseconds"] =
        snapshot.synchronized_at ? nlohmann::ordered_json(*snapshot.synchronized_at) : nlohmann::ordered_json();
    json["correctionMilliseconds"] = snapshot.remaining_correction_ms;
    json["revision"] = snapshot.revision;
    json["strategy"] = network_time_strategy_name(snapshot.strategy);
    return json;
}

nlohmann::ordered_json get_network_time(const NetworkTime& clock) {
    return network_time_snapshot_json(clock.snapshot());
}

Result<nlohmann::ordered_json> sync_network_time(NetworkTime& clock, const std::optional<std::string>& strategy,
                                                 std::optional<bool> force) {
    std::optional<NetworkTimeStrategy> requested;
    if (strategy) {
        requested = parse_network_time_strategy(*strategy);
        // An unknown name is refused before the clock is touched, so the current strategy stays as
        // it was.
        if (!requested) return fail("network time strategy must be auto, china, or international");
    }
    try {
        // Without an explicit `force` the command goes to the network even if the clock is already
        // synchronised.
        auto result = clock.synchronize(requested, force.value_or(true));
        if (!result) return std::move(result).take_error();
        return network_time_snapshot_json(*result);
    } catch (const std::exception& error) {
        return fail(std::string("network time task failed: ") + error.what());
    }
}

}  // namespace quorvel
