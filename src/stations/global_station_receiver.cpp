/*
 * Runs an outside station receiver as a child process and fetches its snapshots over loopback
 * HTTP. A request takes the slot lock, starts a receiver if none is usable, refreshes the request
 * time, and then fetches with the lock released, so a slow fetch does not hold up stop(). The
 * supervisor and reader threads are detached; they share the record and the channel through
 * shared_ptr and work on copied settings, so they do not need the DirectGlobalStationReceiver to
 * stay alive. The supervisor reports back through the record alone.
 */
#include "stations/global_station_receiver.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/http_client.hpp"
#include "platform/known_folders.hpp"
#include "stations/gq_stations.hpp"
#include "support/text_length.hpp"

namespace quorvel::stations {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::size_t kReadyLineBytes = 256;

// The ready line travels from the reader thread to the supervisor through one
// slot; the supervisor only looks, never waits.
struct ReceiverReadyChannel {
    std::mutex mutex;
    // The outer optional says whether a message has arrived, the inner one whether it held a port.
    // "QUORVEL_READY 5000" fills both; a first line of "hello" fills the outer one and leaves the
    // inner one empty.
    std::optional<std::optional<std::uint16_t>> sent;

    void send(std::optional<std::uint16_t> port) {
        std::lock_guard lock(mutex);
        if (!sent) sent = port;
    }
    std::optional<std::optional<std::uint16_t>> try_receive() {
        std::lock_guard lock(mutex);
        auto taken = std::move(sent);
        // Moving from an optional leaves it engaged, so without this reset the next call would
        // report the same message again.
        sent.reset();
        return taken;
    }
};

void set_receiver_error(GlobalStationReceiverRecord& record, const std::string& text) {
    auto error = record.error.lock_even_if_poisoned();
    if (error.poisoned()) return;
    *error = text;
}

void read_receiver_stdout(UniqueFd pipe, std::shared_ptr<ReceiverReadyChannel> channel) {
    // Only the first line counts; whatever follows it is never looked at.
    auto line = platform::read_first_output_line(pipe, kReadyLineBytes);
    // Nothing is sent here, so the supervisor notices only through the process ending or the ready
    // timeout. A readable line that is no ready line does send an empty port, which fails the
    // start at the next poll.
    if (!line || !is_valid_utf8(*line)) return;
    auto port = parse_receiver_ready_line(*line);
    pipe.close();
    channel->send(port);
}

platform::SpawnRequest receiver_spawn_request(const fs::path& executable, const fs::path& cache) {
    platform::SpawnRequest request;
    request.program = executable.string();
    request.arguments = {"--desktop-session", "--port", "0", "--station-limit", "0", "--cache", cache.string()};
    // Holds OpenBLAS and OpenMP to one thread, lets matplotlib draw without a display and keep its
    // configuration under the cache folder, and stops Python from writing bytecode files.
    request.environment = {{"OPENBLAS_NUM_THREADS", "1"},
                           {"OMP_NUM_THREADS", "1"},
                           {"MPLBACKEND", "Agg"},
                           {"MPLCONFIGDIR", (cache / "matplotlib").string()},
                           {"PYTHONDONTWRITEBYTECODE", "1"}};
    return request;
}

std::int64_t receiver_elapsed_ms(std::int64_t since) {
    const std::int64_t elapsed = unix_time_ms() - since;
    // The wall clock can be set back: with since at 5000 and now at 4000 the difference is -1000,
    // which counts as 0, a request made just now.
    return elapsed < 0 ? 0 : elapsed;
}

void run_global_station_receiver(fs::path executable, fs::path cache, std::shared_ptr<GlobalStationReceiverRecord> record,
                                 GlobalStationReceiverSettings settings) {
    auto started = settings.spawner->spawn_with_output(receiver_spawn_request(executable, cache));
    if (!started) {
        set_receiver_error(*record, "无法启动本机全球台站接收器");
        return;
    }
    // The output must be taken before the child moves into the record, because from then on
    // stop_receiver_process on another thread may take and end the child.
    auto output = (*started)->take_output();
    {
        auto child = record->child.lock_even_if_poisoned();
        *child = std::move(started).value();
    }
    auto channel = std::make_shared<ReceiverReadyChannel>();
    try {
        std::thread(read_receiver_stdout, std::move(output), channel).detach();
    } catch (const std::exception&) {
        // Without a reader no ready line arrives; the start then times out.
    }
    // The ready timeout runs on the steady clock, so changes to the wall clock neither shorten nor
    // stretch it.
    const auto start = std::chrono::steady_clock::now();

    while (!record->stopRequested.load()) {
        if (receiver_elapsed_ms(record->lastRequestAt.load()) >= settings.idle_ms) break;
        if (record->port.load() == 0) {
            if (auto arrived = channel->try_receive()) {
                // Port 0 is refused as well, since 0 in record->port means that no port has been
                // announced yet.
                if (!*arrived || **arrived == 0) {
                    set_receiver_error(*record, "本机台站接收器启动失败");
                    break;
                }
                record->port = **arrived;
            } else if (std::chrono::steady_clock::now() - start > settings.ready_timeout) {
                set_receiver_error(*record, "本机台站接收器启动超时");
                break;
            }
        }
        bool ended = false;
        {
            auto child = record->child.lock_even_if_poisoned();
            // The child is null once stop_receiver_process has taken it; stopRequested is already
            // set by then, so the loop ends at its next check.
            if (!child.poisoned() && *child) {
                auto code = (*child)->try_exit_code();
                // A failed query, like an empty exit code, counts as still running; only an actual
                // exit code ends the loop.
                ended = code && code->has_value();
            }
        }
        if (ended) {
            set_receiver_error(*record, kReceiverStopped);
            break;
        }
        std::this_thread::sleep_for(settings.poll_interval);
    }
    // The ways out of the loop meet here. A stop that came before the child was stored found
    // nothing to terminate, so this call is what ends that process.
    stop_receiver_process(*record);
}

}  // namespace

fs::path global_station_receiver_executable(const fs::path& resource_folder) {
    return resource_folder / "global-stations-runtime" / "receiver" / "receiver.exe";
}

ordered_json direct_stations_placeholder(std::int64_t now_ms) {
    return ordered_json{
        {"generatedAt", now_ms},
        {"providers", ordered_json::array({ordered_json{{"id", "client-direct"}, {"name", "客户端直连"}, {"status", "connecting"}}})},
        {"schemaVersion", 1},
        {"stations", ordered_json::array()},
    };
}

Result<ordered_json> fetch_receiver_snapshot(std::uint16_t port, const GlobalStationReceiverSettings& settings) {
    std::unique_ptr<HttpClient> client;
    try {
        client = std::make_unique<HttpClient>();
    } catch (const std::exception&) {
        return fail("无法读取本机台站数据");
    }
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/snapshot?view=map";
    // Without a proxy or redirects the request goes straight to the loopback port and stays there.
    request.proxy = HttpProxy::none();
    request.follow_redirects = false;
    request.connect_timeout = settings.connect_timeout;
    request.timeout = settings.fetch_timeout;
    request.max_body_bytes = kReceiverMaxSnapshotBytes;
    auto response = client->send(request);
    if (!response) {
        // An oversized body is cut off during the transfer, and gets the same message that
        // read_receiver_snapshot gives for its own size check.
        if (response.error() == kHttpBodyTooLarge) return fail("本机台站数据超出上限");
        return fail("本机台站接收器暂时无响应");
    }
    if (response->status >= 400) return fail("本机台站接收器暂时无响应");
    return read_receiver_snapshot(response->body);
}

void stop_receiver_process(GlobalStationReceiverRecord& record) {
    // Both flags are set before the child lock is taken, so the supervisor can leave its loop and
    // new requests see no port while the process is still being ended.
    record.stopRequested = true;
    record.port = 0;
    auto child = record.child.lock_even_if_poisoned();
    if (child.poisoned() || !*child) return;
    // Taking the child out leaves null behind, so a second call, from the supervisor or from
    // stop(), returns early. The lock is held through the wait, so that second caller also returns
    // only after the first has finished.
    auto ended = std::move(*child);
    (void)ended->terminate_and_wait();
}

GlobalStationReceiverSettings global_station_receiver_settings() {
    GlobalStationReceiverSettings settings;
    settings.resource_folder = [] { return platform::resource_folder(); };
    settings.local_data_folder = [] { return platform::known_folders().local_data(); };
    settings.spawner = &platform::process_spawner();
    return settings;
}

DirectGlobalStationReceiver::DirectGlobalStationReceiver(GlobalStationReceiverSettings settings)
: settings_(std::move(settings)) {}

DirectGlobalStationReceiver::~DirectGlobalStationReceiver() { stop(); }

// Folder and file problems are found here and answered to the current request. Spawning happens on
// the supervisor thread, so a failure there goes into the record and reaches a later request.
Result<std::shared_ptr<GlobalStationReceiverRecord>> DirectGlobalStationReceiver::start_receiver() {
    auto resources = settings_.resource_folder ? settings_.resource_folder() : Result<fs::path>(fail(""));
    if (!resources) return fail("无法读取桌面资源目录");
    const fs::path executable = global_station_receiver_executable(*resources);
    std::error_code error;
    if (!fs::is_regular_file(executable, error)) return fail(kReceiverMissing);
    auto local_data = settings_.local_data_folder ? settings_.local_data_folder() : Result<fs::path>(fail(""));
    if (!local_data) return fail("无法读取台站缓存目录");
    const fs::path cache = *local_data / "global-stations";
    fs::create_directories(cache, error);
    if (error || !fs::is_directory(cache, error)) return fail("无法创建台站缓存目录");

    // Starting the request time at now keeps the supervisor's first idle check from ending the new
    // receiver at once.
    auto record = std::make_shared<GlobalStationReceiverRecord>(unix_time_ms());
    try {
        std::thread(run_global_station_receiver, executable, cache, record, settings_).detach();
    } catch (const std::exception&) {
        return fail("无法启动本机全球台站接收器");
    }
    return record;
}

Result<ordered_json> DirectGlobalStationReceiver::direct_station_snapshot() {
    std::shared_ptr<GlobalStationReceiverRecord> current;
    {
        auto slot = slot_.lock(kReceiverStateUnavailable);
        if (!slot) return std::move(slot).take_error();
        auto& held = **slot;
        if (held) {
            std::optional<std::string> recorded;
            {
                auto error = held->error.lock(kReceiverStateUnavailable);
                if (!error) return std::move(error).take_error();
                recorded = std::move(**error);
                (*error)->reset();
            }
            if (recorded) {
                auto dropped = std::move(held);
                held.reset();
                stop_receiver_process(*dropped);
                return fail(*recorded);
            }
            // A receiver that stopped or went idle without an error is replaced within the same
            // request. With idle_ms at 20000, a last request 25 seconds ago leads here even if the
            // supervisor has not polled since.
            if (held->stopRequested.load() || receiver_elapsed_ms(held->lastRequestAt.load()) >= settings_.idle_ms) {
                auto dropped = std::move(held);
                held.reset();
                stop_receiver_process(*dropped);
            }
        }
        if (!held) {
            auto started = start_receiver();
            // The slot stays empty after a failed start, so the next request tries again from the
            // beginning.
            if (!started) return std::move(started).take_error();
            held = std::move(started).value();
        }
        held->lastRequestAt = unix_time_ms();
        // This copy keeps the record alive after the slot lock is released, even if stop() drops
        // it from the slot meanwhile.
        current = held;
    }
    const std::uint16_t port = current->port.load();
    // A request answered with the placeholder has already refreshed lastRequestAt, so a page that
    // keeps asking prevents the idle stop during a slow start.
    if (port == 0) return direct_stations_placeholder(unix_time_ms());
    try {
        return fetch_receiver_snapshot(port, settings_);
    } catch (const std::exception&) {
        return fail("本机台站读取任务失败");
    }
}

// Holds the slot lock until the process has ended, so a request arriving meanwhile waits and then
// starts a new receiver.
void DirectGlobalStationReceiver::stop() {
    auto slot = slot_.lock_even_if_poisoned();
    if (slot.poisoned()) return;
    auto dropped = std::move(*slot);
    slot->reset();
    if (dropped) stop_receiver_process(*dropped);
}

void install_global_station_receiver(GlobalStationReceiverSettings settings) {
    set_global_station_receiver(std::make_shared<DirectGlobalStationReceiver>(std::move(settings)));
}

}  // namespace quorvel::stations
