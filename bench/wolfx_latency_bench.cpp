// Latency of a Wolfx early warning through the program: from the fake Wolfx server
// sending a "jma_eew" frame to the "eew" envelope posted to a subscribed window's
// channel (TLS read, the socket task, the Wolfx reader, the map EEW store, the
// snapshot and the hub's delivery), against the bare loopback WebSocket delivery of
// the same frame to a client that only reads.
//
// Counters: "loopback_us" is the mean bare delivery, "ratio" the mean path time
// over it, "p50_ratio", "p99_ratio" and "max_ratio" the quantiles over it.
// BM_WolfxFrameToEewLineThroughHost runs the same through the headless host
// process, up to the channel line it writes to its standard output; its
// "p99_ratio" is the figure the host path is judged by (goal: at most 5).
// Run: taskset -c 2-7 ./build/bench/quorvel_bench --benchmark_filter=Wolfx
//
// Where the host's time went, and what stays. The host run used to send the
// acknowledgement and the next frame back to back; a frame that overtook the
// acknowledgement (standard input, the reader thread, the shell's main loop)
// had its envelope rightly held back by the hub, so the sample timed the
// acknowledgement's way, not the frame's (p50 31x, p99 915x on a loaded
// machine). Each acknowledgement is now answered before the next frame, as a
// page's is long before the feed's next frame. The host's output writer thread
// added a condition-variable wake-up to every line; a line posted to an idle
// output is now written by its poster. Measured on the shared machine (load
// 5-22 on 8 cores, nine runs, medians with ranges): through the host p50 7.0x
// (1.8-12.6), p99 51x (12.7-118); in-process in the same runs p50 2.2x
// (1.8-2.8), p99 29x (7.9-39), so most of the host's p99 is the path it shares
// with the in-process run. What stays: the frame crosses the runtime's worker
// threads (the TLS read, the socket task's strand and its wake-up timer may each
// resume on another pool thread) and the pipe to the reader, one wake-up each
// more than the bare delivery. On a loaded machine the p99 is those wake-ups
// waiting for a core; only a quiet machine shows whether it meets the goal.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <ctime>
#include <vector>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "feeds/map_feeds.hpp"
#include "feeds/wolfx_socket_task.hpp"
#include "shell/shell.hpp"
#include "support/clock.hpp"
#include "support/websocket_client.hpp"

namespace quorvel {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hands over one text at a time, with the moment it arrived.
class Mailbox {
public:
    void put(std::string text) {
        {
            std::lock_guard lock(mutex_);
            texts_.push_back({std::move(text), Clock::now()});
        }
        changed_.notify_all();
    }

    std::optional<std::pair<std::string, Clock::time_point>> take(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return !texts_.empty(); })) return std::nullopt;
        auto first = std::move(texts_.front());
        texts_.erase(texts_.begin());
        return first;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Clock::time_point>> texts_;
};

// A shell whose channels only queue the envelope text, as the real one does.
class MailboxShell final : public shell::Shell {
public:
    void post_to_channel(const std::string&, shell::ChannelId, std::string message_json) override {
        mailbox.put(std::move(message_json));
    }
    void emit_event(const std::string&, const std::string&, std::string) override {}
    Status show_tray(shell::TrayMenu, std::function<void(const std::string&)>, std::function<void()>) override {
        return {};
    }
    void run_on_main(std::function<void()> work) override { work(); }
    void request_exit(std::optional<int>) override {}
    std::vector<std::string> window_labels() override { return {"main"}; }

    Mailbox mailbox;
};

// Each revision of one event changes the snapshot, so each gives one envelope.
std::string warning_frame(std::uint64_t serial) {
    return test::wolfx_jma_warning(utc_now_ms(), static_cast<std::int64_t>(serial), false);
}

// A client that only reads, on an io_context of its own.
class BareReader {
public:
    explicit BareReader(const std::string& url) : client_(io_.get_executor()) {
        asio::co_spawn(io_, read_loop(url), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~BareReader() {
        client_.cancel();
        thread_.join();
    }

    Mailbox mailbox;

private:
    asio::awaitable<void> read_loop(std::string url) {
        WebSocketOptions options;
        options.extra_ca_file = test::TestCa::instance().ca_file();
        if (!co_await client_.connect(url, options)) co_return;
        for (;;) {
            auto message = co_await client_.read(std::chrono::milliseconds(0));
            if (!message) co_return;
            mailbox.put(std::move(message->data));
        }
    }

    asio::io_context io_;
    WebSocketClient client_;
    std::thread thread_;
};

// Mean one-way delivery of `samples` frames to a bare reader, in seconds.
double bare_delivery_seconds(int samples) {
    test::FakeWebSocketServer server;
    BareReader reader(server.url("/"));
    if (!server.wait_for_open_connections(1, 5s)) return 0;
    std::this_thread::sleep_for(100ms);  // let the upgrade finish before the first frame
    double total = 0;
    for (int i = 0; i < samples; ++i) {
        const std::string frame = warning_frame(static_cast<std::uint64_t>(i + 1));
        const auto sent = Clock::now();
        server.send_text(frame);
        auto got = reader.mailbox.take(5s);
        if (!got) return 0;
        total += std::chrono::duration<double>(got->second - sent).count();
    }
    return total / samples;
}

// Mean, p50, p99 and max of `seconds` over the bare delivery time.
void report_ratios(benchmark::State& state, std::vector<double> seconds, double bare) {
    if (seconds.empty() || bare <= 0) return;
    std::sort(seconds.begin(), seconds.end());
    auto quantile = [&](double q) {
        const auto index = static_cast<std::size_t>(q * static_cast<double>(seconds.size() - 1));
        return seconds[index];
    };
    double total = 0;
    for (double s : seconds) total += s;
    state.counters["loopback_us"] = bare * 1e6;
    state.counters["ratio"] = total / static_cast<double>(seconds.size()) / bare;
    state.counters["p50_ratio"] = quantile(0.50) / bare;
    state.counters["p99_ratio"] = quantile(0.99) / bare;
    state.counters["max_ratio"] = seconds.back() / bare;
}

void BM_WolfxFrameToEewEnvelope(benchmark::State& state) {
    const double bare = bare_delivery_seconds(200);

    test::FakeWebSocketServer server;
    auto shell = std::make_shared<MailboxShell>();
    auto hub = std::make_shared<feeds::MapFeedHub>();
    feeds::FeedRequest request;
    request.consumer_id = "bench";
    request.sources = {"eew"};
    if (!feeds::subscribe_map_feeds(*hub, "main", request, "__CHANNEL__:1", shell::Channel(shell, "main", 1),
                                    utc_now_ms())) {
        state.SkipWithError("subscription refused");
        return;
    }
    auto task = feeds::spawn_wolfx_eew_socket(hub, {server.url("/"), test::TestCa::instance().ca_file()});
    auto acknowledge = [&](const std::string& envelope) {
        (void)feeds::acknowledge_map_feed(*hub, "main", 1, json::parse(envelope)["version"].get<std::uint64_t>());
    };
    // The connection's first envelope: the empty store, live.
    auto connected = shell->mailbox.take(15s);
    if (!connected) {
        state.SkipWithError("no connection");
        return;
    }
    acknowledge(connected->first);

    std::uint64_t serial = 1;
    std::vector<double> samples;
    for (auto _ : state) {
        const std::string frame = warning_frame(serial++);
        const auto sent = Clock::now();
        server.send_text(frame);
        auto envelope = shell->mailbox.take(5s);
        if (!envelope) {
            state.SkipWithError("no envelope");
            break;
        }
        const double seconds = std::chrono::duration<double>(envelope->second - sent).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        acknowledge(envelope->first);
    }
    task->stop();
    task->wait_stopped(5s);
    report_ratios(state, std::move(samples), bare);
}
BENCHMARK(BM_WolfxFrameToEewEnvelope)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

bool is_eew_line(const json& line) {
    return line.contains("channel") && line["message"].value("source", "") == "eew";
}

// The whole program: the headless host with its real start-up, its Wolfx socket
// pointed at the fake server, and a page channel read from its standard output.
void BM_WolfxFrameToEewLineThroughHost(benchmark::State& state) {
    const double bare = bare_delivery_seconds(200);

    test::FakeWebSocketServer server;
    test::TempDir home;
    auto endpoints = test::offline_endpoints_file(
        home.path(), json{{"wolfx-socket", "wss://127.0.0.1:" + std::to_string(server.port())},
                          {"caFile", test::TestCa::instance().ca_file().string()}});
    test::IpcHostSession host(home.path(), {{"QUORVEL_ENDPOINTS", endpoints.string()}});
    host.send(R"({"id":1,"command":"subscribe_map_feeds","args":{"request":{"consumerId":"map","sources":["eew"]},)"
              R"("onUpdate":"__CHANNEL__:5"}})");
    // A page acknowledges an envelope and the next frame comes whenever the feed
    // sends it. Until the host has taken the acknowledgement, the hub rightly holds
    // the next envelope back; a frame sent right behind the acknowledgement would
    // time the acknowledgement's way through standard input, not the frame's. So
    // each acknowledgement is answered before the next frame goes out.
    int next_id = 100;
    auto acknowledge = [&](const json& line) {
        const int id = next_id++;
        host.send(R"({"id":)" + std::to_string(id) +
                  R"(,"command":"acknowledge_map_feed","args":{"channelId":5,"version":)" +
                  std::to_string(line["message"]["version"].get<std::uint64_t>()) + "}}");
        return !host.wait_for([id](const json& answer) { return answer.contains("id") && answer["id"] == id; }, 5s)
                    .is_null();
    };
    // The connection's first envelope: the empty store, live.
    auto connected = host.wait_for(is_eew_line, 15s);
    if (connected.is_null() || !server.wait_for_open_connections(1, 5s)) {
        state.SkipWithError("no connection");
        return;
    }
    if (!acknowledge(connected)) {
        state.SkipWithError("no answer to the acknowledgement");
        return;
    }

    std::uint64_t serial = 1;
    std::vector<double> samples;
    for (auto _ : state) {
        const std::string frame = warning_frame(serial++);
        const auto sent = Clock::now();
        server.send_text(frame);
        auto line = host.wait_for(is_eew_line, 5s);
        const auto arrived = Clock::now();
        if (line.is_null()) {
            state.SkipWithError("no envelope");
            break;
        }
        const double seconds = std::chrono::duration<double>(arrived - sent).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        if (!acknowledge(line)) {
            state.SkipWithError("no answer to the acknowledgement");
            break;
        }
    }
    host.finish();
    report_ratios(state, std::move(samples), bare);
}
BENCHMARK(BM_WolfxFrameToEewLineThroughHost)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
}  // namespace quorvel
