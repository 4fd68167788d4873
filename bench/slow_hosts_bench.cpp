// Quick commands while calls to a host that never answers are in flight: the
// answer time of `dmdata_request` "status" and of a call refused by its checks
// alone (`get_eew_history` with a path no provider has), through the headless
// host, with 0 and with 8 `get_eew_history` calls to a silent host waiting.
// Each run reports its median beside the idle median of the same command
// ("ratio"): a family of slow calls must not hold up other answers, so the
// ratio stays near 1 and the loaded answer far below 100 ms.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/unique_fd.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A host whose system accepts connections that nothing ever reads or answers.
struct SilentHost {
    SilentHost() {
        fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd.get(), 64) == 0 &&
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    UniqueFd fd;
    int port = 0;
};

std::string call(int id, const std::string& command, const json& args) {
    return json{{"id", id}, {"command", command}, {"args", args}}.dump();
}

struct Session {
    Session() {
        endpoints = test::offline_endpoints_file(
            home.path(), json{{"eew-history-japan", "http://127.0.0.1:" + std::to_string(silent.port)}});
        host.emplace(home.path(), std::map<std::string, std::string>{{"QUORVEL_ENDPOINTS", endpoints.string()}});
    }

    // Sends one call and waits for its answer; the seconds it took, or a negative
    // number when no answer came.
    double answer_seconds(const std::string& command, const json& args) {
        const int id = next_id++;
        const auto sent = Clock::now();
        host->send(call(id, command, args));
        auto line = host->wait_for([id](const json& l) { return l.contains("id") && l["id"] == id; }, 60s);
        if (line.is_null()) return -1;
        return std::chrono::duration<double>(Clock::now() - sent).count();
    }

    void start_silent_calls(int count) {
        for (int i = 0; i < count; ++i) {
            silent_ids.push_back(next_id);
            host->send(call(next_id++, "get_eew_history", {{"provider", "japan"}, {"path", ""}, {"query", ""}}));
        }
    }

    // How many silent calls were answered so far (none should be: the slow path
    // is only measured while they all wait).
    int silent_answered() const {
        int answered = 0;
        for (const auto& line : host->seen()) {
            if (!line.contains("id")) continue;
            for (int id : silent_ids) answered += line["id"] == id ? 1 : 0;
        }
        return answered;
    }

    SilentHost silent;
    test::TempDir home;
    std::filesystem::path endpoints;
    std::optional<test::IpcHostSession> host;
    int next_id = 1;
    std::vector<int> silent_ids;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run_quick_command(benchmark::State& state, const std::string& command, const json& args) {
    Session session;
    if (session.silent.port == 0) {
        state.SkipWithError("no silent host");
        return;
    }
    // The first answers wait for the host's start-up; they are not idle times.
    for (int i = 0; i < 5; ++i) session.answer_seconds(command, args);
    std::vector<double> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(session.answer_seconds(command, args));
    const int in_flight = static_cast<int>(state.range(0));
    session.start_silent_calls(in_flight);
    // The host reads its input in order: the silent calls are dispatched before
    // every measured call.
    std::vector<double> loaded;
    for (auto _ : state) {
        const double seconds = session.answer_seconds(command, args);
        if (seconds < 0) {
            state.SkipWithError("no answer");
            break;
        }
        state.SetIterationTime(seconds);
        loaded.push_back(seconds);
    }
    state.counters["idle_ms"] = median(idle) * 1000;
    state.counters["loaded_ms"] = median(loaded) * 1000;
    state.counters["ratio"] = median(idle) > 0 ? median(loaded) / median(idle) : 0;
    state.counters["silent_answered"] = session.silent_answered();
    session.host->finish();
}

void BM_DmdataStatusWithSilentCallsInFlight(benchmark::State& state) {
    run_quick_command(state, "dmdata_request", {{"action", "status"}});
}
BENCHMARK(BM_DmdataStatusWithSilentCallsInFlight)->Arg(0)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(50);

void BM_RefusedHistoryCallWithSilentCallsInFlight(benchmark::State& state) {
    run_quick_command(state, "get_eew_history", {{"provider", "japan"}, {"path", "nowhere"}, {"query", ""}});
}
BENCHMARK(BM_RefusedHistoryCallWithSilentCallsInFlight)->Arg(0)->Arg(8)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace quorvel
