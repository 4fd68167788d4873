#pragma once
// The network-corrected clock: the one wall clock the rest of the program
// trusts. Until the first synchronisation it is the system time taken at start
// plus the monotonic time since; the first successful synchronisation steps it
// to the network time, and every later one is slewed in at most one tenth of
// real time, so that the clock never runs backwards.
//
// Synchronisation asks two groups of SNTP servers (in an order chosen by the
// strategy) and takes a consensus sample, then falls back to the Wolfx HTTP
// time endpoint. Runs never overlap; the clock's own lock is never held across
// network I/O.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/sntp.hpp"
#include "support/result.hpp"

namespace quorvel {

enum class NetworkTimeStrategy { automatic, china, international };

// "auto", "china", "international".
std::string_view network_time_strategy_name(NetworkTimeStrategy strategy);
// Exact and case-sensitive; anything else is nullopt.
std::optional<NetworkTimeStrategy> parse_network_time_strategy(std::string_view text);

struct NetworkTimeSnapshot {
    std::optional<std::int64_t> synchronized_at{};
    std::string source{};
    std::int64_t unix_milliseconds = 0;
    std::int64_t remaining_correction_ms = 0;
    std::uint64_t revision = 0;
    bool synchronized = false;
    NetworkTimeStrategy strategy = NetworkTimeStrategy::automatic;
};

// Where the clock looks; filled from the endpoint table ("ntp-china",
// "ntp-international", "wolfx-api", "caFile"). Servers may carry ":port".
struct NetworkTimeEndpoints {
    std::vector<std::string> china_servers{};
    std::vector<std::string> international_servers{};
    std::string wolfx_base_url{};
    std::optional<std::filesystem::path> extra_ca_file{};
};

struct NetworkTimeSettings {
    std::chrono::milliseconds ntp_timeout{2000};
    std::chrono::milliseconds http_timeout{2000};
    std::chrono::milliseconds retry_interval{30'000};
    // An unforced run under the strategy of a failure younger than this
    // answers that failure again without network traffic.
    std::chrono::milliseconds failure_reuse{30'000};
};

// At most this many servers of a group are asked (one thread each).
inline constexpr std::size_t kMaxServersPerGroup = 8;

class NetworkTime {
public:
    using Clock = std::chrono::steady_clock;

    explicit NetworkTime(NetworkTimeEndpoints endpoints, NetworkTimeSettings settings = {});
    // For tests: a clock whose base is the given instant and Unix time.
    NetworkTime(NetworkTimeEndpoints endpoints, NetworkTimeSettings settings, Clock::time_point base_instant,
                std::int64_t base_unix_ms);
    // Stops the start-up synchronisation thread.
    ~NetworkTime();
    NetworkTime(const NetworkTime&) = delete;
    NetworkTime& operator=(const NetworkTime&) = delete;

    // The corrected clock in Unix ms. Cheap and lock-free: a sequence-locked
    // read of the clock's base, one monotonic clock read and integer
    // arithmetic; no allocation. Safe from any thread.
    std::int64_t corrected_now() const;
    std::int64_t corrected_at(Clock::time_point now) const;

    NetworkTimeSnapshot snapshot() const;
    NetworkTimeSnapshot snapshot_at(Clock::time_point now) const;

    // Applies one successful synchronisation result.
    void apply_sample(std::int64_t network_ms, std::string source);
    void apply_sample_at(Clock::time_point now, std::int64_t network_ms, std::string source);

    // One synchronisation run; `strategy` nullopt keeps the current one. Without
    // `force`, a run under the strategy of the last success answers the clock at
    // once, and a failure under the same strategy younger than 30 s is answered
    // again without network traffic. Blocking.
    Result<NetworkTimeSnapshot> synchronize(std::optional<NetworkTimeStrategy> strategy, bool force);

    // Starts, at most once, the thread that synchronises and retries after each
    // failure until the first success.
    Status start_background_sync();

private:
    struct Failure {
        Clock::time_point at;
        NetworkTimeStrategy strategy;
        std::string text;
    };
    struct ClockState {
        Clock::time_point base_instant;
        std::int64_t base_unix_ms = 0;
        std::int64_t pending_correction_ms = 0;
        std::uint64_t revision = 0;
        bool synchronized = false;
        std::optional<std::int64_t> synchronized_at;
        std::string source = "system-fallback";
        std::optional<Failure> last_failure;
        NetworkTimeStrategy strategy = NetworkTimeStrategy::automatic;
        std::optional<NetworkTimeStrategy> synchronized_strategy;
    };
    struct Reading {
        std::int64_t unix_ms;
        std::int64_t remaining_correction_ms;
    };
    // The three numbers a reading needs, copied out of `state_` by every
    // writer (under `clock_mutex_`) and read without a lock: an odd `sequence`
    // means a write is in progress, a changed one that the copy is torn.
    struct BaseValues {
        Clock::time_point base_instant;
        std::int64_t base_unix_ms = 0;
        std::int64_t pending_correction_ms = 0;
    };
    struct ClockBase {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<Clock::rep> base_instant{0};
        std::atomic<std::int64_t> base_unix_ms{0};
        std::atomic<std::int64_t> pending_correction_ms{0};
    };
    static Reading read_clock(const BaseValues& base, Clock::time_point now);
    static Reading read_clock(const ClockState& state, Clock::time_point now);
    // The base, and `now` = instant() read inside the same consistent look.
    template <typename Instant>
    BaseValues read_base(Instant&& instant, Clock::time_point& now) const;
    void begin_base_write_locked();
    void publish_base_locked();
    void apply_locked(Clock::time_point now, std::int64_t network_ms, std::string source);

    Result<NetworkTimeSnapshot> run_group(const std::vector<std::string>& servers);
    Result<NetworkTimeSnapshot> run_wolfx_time();
    std::optional<std::string> detect_country_code(std::vector<std::string>& failures);
    void background_loop();

    NetworkTimeEndpoints endpoints_;
    NetworkTimeSettings settings_;
    mutable std::shared_mutex clock_mutex_;
    ClockState state_;
    ClockBase base_;
    std::mutex sync_gate_;  // held for a whole run

    std::atomic<bool> background_started_{false};
    std::mutex background_mutex_;
    std::condition_variable background_wake_;
    bool background_stopping_ = false;
    std::thread background_;
};

std::shared_ptr<NetworkTime> create_network_time(NetworkTimeEndpoints endpoints, NetworkTimeSettings settings = {});
Status start_network_time_sync(NetworkTime& clock);

// The consensus of one group's samples, read at `now`: the index of the chosen
// sample, or "NTP responses did not reach consensus". Not a mean: one sample.
Result<std::size_t> choose_consensus_sample(const std::vector<NtpSample>& samples,
                                            std::chrono::steady_clock::time_point now);

// Whether the China group goes first for an IP-region answer (absent when the
// lookup failed or named no country).
bool china_group_first(const std::optional<std::string>& country_code);

// The Wolfx "/ntp.json" body as Unix ms at the moment it was read, given the
// seconds since the request was started.
Result<std::int64_t> wolfx_time_to_network_ms(std::string_view body, double seconds_since_request);
// The "/geoip.php" body's country code (nullopt for absent or null).
Result<std::optional<std::string>> parse_wolfx_country_code(std::string_view body);

// Records in declared member order, as the front end reads them.
nlohmann::ordered_json network_time_snapshot_json(const NetworkTimeSnapshot& snapshot);

// Command bodies. `sync_network_time` blocks: run it on the blocking pool.
// `strategy` nullopt keeps the current strategy; `force` nullopt means true.
nlohmann::ordered_json get_network_time(const NetworkTime& clock);
Result<nlohmann::ordered_json> sync_network_time(NetworkTime& clock, const std::optional<std::string>& strategy,
                                                 std::optional<bool> force);

}  // namespace quorvel
