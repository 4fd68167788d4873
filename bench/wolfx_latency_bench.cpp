// Latency of a Wolfx early warning through the program: from the fake Wolfx server
// sending a "jma_eew" frame to the "eew" envelope posted to a subscribed window's
// channel (TLS read, the socket task, the Wolfx reader, the map EEW store, the
// snapshot and the hub's delivery), against the bare loopback WebSocket delivery of
// the same frame to a client that only reads.
//
// Counters: "loopback_p50_us", "loopback_p99_us" and "loopback_max_us" are
// the bare delivery's quantiles, "p50_us", "p99_us" and "max_us" the path's;
// "p50_ratio" is the path's p50 over the bare p50, "p99_ratio" its p99 over the
// bare p99, "ratio" mean over mean. 10,000 frames on each, a bare frame and a
// path's frame in turn. BM_WolfxFrameToEewLineThroughHost runs the same
// through the headless host process, up to the moment the channel line is on
// its standard output (the bench's own parsing of the line not counted); its
// "p99_ratio" is the figure the host path is judged by (goal: at most 3, and
// no frame over 5 ms).
// Run: ./build/bench/quorvel_bench --benchmark_filter=Wolfx
//
// Where the host's time went. Each acknowledgement is answered before the next
// frame, as a page's is long before the feed's next frame (a frame that
// overtook it had its envelope rightly held back by the hub, and the sample
// timed the acknowledgement's way). A line posted to an idle output is written
// by its poster, not handed to a writer thread. The socket used to run on the
// runtime's shared pool of four threads: the TLS read, the socket task's strand
// and its wake-up timer each resumed on whichever pool thread woke, and every
// such hand-off cost a wake-up (in-process p50 190 us against 45 us bare, p99
// 3-6x the bare p99). The early-warning socket now has a thread of its own
// that reads, checks and publishes a frame without a hand-off. A scheduler
// trace of the host path (perf sched) shows one wake-up in the host per frame
// (the fake server wakes the socket's thread, which writes the line and wakes
// the reader) and about 0.1 ms of work there; the frames in the slowest
// hundredth are those where a woken thread, the fake server's, the host's or
// the reader's, waited 1-13 ms for a core that another program held. The bare
// delivery used to be timed in the seconds before the path's, so a burst of
// other work in one window and not the other decided the ratio (bare p99
// 0.19 ms, host p99 1.6-3.1 ms, with the host's own work unchanged); the
// frames now alternate.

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

#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "feeds/map_feeds.hpp"
#include "feeds/wolfx_socket_task.hpp"
#include "platform/websocket_client.hpp"
#include "shell/shell.hpp"
#include "support/clock.hpp"
#include "test_support.hpp"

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

// Frames timed on each path, and on the bare delivery beside it.
constexpr int frame_count = 10'000;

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

// The bare delivery beside a path: a fake server of its own and a reader that
// only reads. Its frames alternate with the path's, so that both see the same
// moments of the machine; timed one after the other, a burst of other work in
// the one window and not the other made the ratio a measure of the machine.
class BareLink {
public:
    BareLink() : reader_(server_.url("/")) {}

    bool ready() {
        if (!server_.wait_for_open_connections(1, 5s)) return false;
        // The upgrade is done once a frame has come through.
        return deliver(warning_frame(0)).has_value();
    }

    // One frame's way to the reader, in seconds (empty when it did not arrive).
    std::optional<double> deliver(const std::string& frame) {
        const auto sent = Clock::now();
        server_.send_text(frame);
        auto got = reader_.mailbox.take(5s);
        if (!got) return std::nullopt;
        return std::chrono::duration<double>(got->second - sent).count();
    }

private:
    test::FakeWebSocketServer server_;
    BareReader reader_;
};

struct Quantiles {
    double mean = 0, p50 = 0, p99 = 0, max = 0;
};

Quantiles quantiles_of(std::vector<double> seconds) {
    Quantiles result;
    if (seconds.empty()) return result;
    std::sort(seconds.begin(), seconds.end());
    auto quantile = [&](double q) { return seconds[static_cast<std::size_t>(q * static_cast<double>(seconds.size() - 1))]; };
    double total = 0;
    for (double s : seconds) total += s;
    result.mean = total / static_cast<double>(seconds.size());
    result.p50 = quantile(0.50);
    result.p99 = quantile(0.99);
    result.max = seconds.back();
    return result;
}

// The path's quantiles beside the same quantiles of the bare delivery: the
// mean over the mean, the p50 over the p50, the p99 over the p99.
void report_ratios(benchmark::State& state, std::vector<double> seconds, const std::vector<double>& bare_seconds) {
    const Quantiles path = quantiles_of(std::move(seconds));
    const Quantiles bare = quantiles_of(bare_seconds);
    if (path.mean <= 0 || bare.mean <= 0) return;
    state.counters["loopback_p50_us"] = bare.p50 * 1e6;
    state.counters["loopback_p99_us"] = bare.p99 * 1e6;
    state.counters["loopback_max_us"] = bare.max * 1e6;
    state.counters["p50_us"] = path.p50 * 1e6;
    state.counters["p99_us"] = path.p99 * 1e6;
    state.counters["ratio"] = path.mean / bare.mean;
    state.counters["p50_ratio"] = path.p50 / bare.p50;
    state.counters["p99_ratio"] = path.p99 / bare.p99;
    state.counters["max_us"] = path.max * 1e6;
}

void BM_WolfxFrameToEewEnvelope(benchmark::State& state) {
    BareLink bare_link;
    if (!bare_link.ready()) {
        state.SkipWithError("no bare connection");
        return;
    }
    std::vector<double> bare;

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
        auto bare_seconds = bare_link.deliver(frame);
        if (!bare_seconds) {
            state.SkipWithError("no bare delivery");
            break;
        }
        bare.push_back(*bare_seconds);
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
BENCHMARK(BM_WolfxFrameToEewEnvelope)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(frame_count);

bool is_eew_line(const json& line) {
    return line.contains("channel") && line["message"].value("source", "") == "eew";
}

// The whole program: the headless host with its real start-up, its Wolfx socket
// pointed at the fake server, and a page channel read from its standard output.
void BM_WolfxFrameToEewLineThroughHost(benchmark::State& state) {
    BareLink bare_link;
    if (!bare_link.ready()) {
        state.SkipWithError("no bare connection");
        return;
    }
    std::vector<double> bare;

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
        auto bare_seconds = bare_link.deliver(frame);
        if (!bare_seconds) {
            state.SkipWithError("no bare delivery");
            break;
        }
        bare.push_back(*bare_seconds);
        const auto sent = Clock::now();
        server.send_text(frame);
        auto line = host.wait_for(is_eew_line, 5s);
        // The envelope is out when its line is on the host's output, not once the bench has parsed it.
        const auto arrived = host.last_line_read_at();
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
BENCHMARK(BM_WolfxFrameToEewLineThroughHost)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(frame_count);

}  // namespace
}  // namespace quorvel
