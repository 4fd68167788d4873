// How soon an early warning is on the screen in the real window: the desktop
// program under Xvfb (a fresh home and D-Bus session for every start), its Wolfx
// socket pointed at the fake server on 127.0.0.1, the live-warning self-test
// reporting each card state with the time the page saw it ("at") and two
// animation frames later ("paintedAt"). Once the main page is ready (the card is
// on the page, the socket is open, the travel-time tables, the alert sounds and
// the card's first drawing are warm) and settled (every catalogue agency has
// answered once: offline, each answer is a failure that redraws the history
// card, one every quarter second for the first five seconds; then a second
// without a change to the page), the server sends a first warning, then its revisions, each once the one before is painted; a
// cancel ends the program. Frame → painted card is
// counted apart for the first warning of each start and for the revisions.
//
// The page's own marks split each warning's time: the frame sent → the "eew"
// envelope on the page's feed channel → in the warning pipeline → the
// dashboard store updated → the card's render starts → the card changed in the
// page → painted.
//
// Run by hand (not part of CTest; it takes minutes):
//   ./build/bench/quorvel_eew_paint_bench [--starts 20] [--warnings 50]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/types.h>
#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const built_program = QUORVEL_DESKTOP_PATH;
#else
const char* const built_program = "";
#endif

// The same clock as the page's Date.now(): both run on this machine.
std::int64_t unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The self-test's report, read line by line as the program appends to it.
class ReportTail {
public:
    explicit ReportTail(fs::path file) : file_(std::move(file)) {}

    // Lines appended since the last call (complete lines only).
    std::vector<json> fresh() {
        std::vector<json> lines;
        std::ifstream in(file_, std::ios::binary);
        if (!in) return lines;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            if (end > start) {
                auto line = json::parse(text.substr(start, end - start), nullptr, false);
                if (!line.is_discarded()) lines.push_back(std::move(line));
            }
        }
        offset_ += start;
        return lines;
    }

private:
    fs::path file_;
    std::size_t offset_ = 0;
};

struct Sample {
    bool first = false;
    std::int64_t sent = 0;       // the frame handed to the server's socket
    std::int64_t seen = 0;       // "at": the page saw the card change
    std::int64_t painted = 0;    // "paintedAt"
    std::map<std::string, std::int64_t> marks;  // the page's "eew-path:" marks
};

struct StartResult {
    std::vector<Sample> samples;
    std::string error;
    std::int64_t ready_after_ms = 0;  // program start → page ready
};

// Waits for a line of `tail` that `matches`, while the session runs; remembers
// every line read in `seen`. Polls the report: the program appends to it.
std::optional<json> wait_for_line(ReportTail& tail, std::vector<json>& seen, const std::atomic<bool>& ended,
                                  const std::function<bool(const json&)>& matches, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    std::size_t checked = 0;
    for (;;) {
        for (auto& line : tail.fresh()) seen.push_back(std::move(line));
        for (; checked < seen.size(); ++checked) {
            if (matches(seen[checked])) return seen[checked];
        }
        if (ended || std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
}

bool is_card(const json& line) { return line.value("kind", "") == "eew" && line["payload"].contains("className"); }

bool card_shows_revision(const json& line, int serial) {
    return is_card(line) && line["payload"].value("revision", json()) == "#" + std::to_string(serial) &&
           line["payload"].value("className", "").find("eew-status-card--alert") != std::string::npos;
}

StartResult run_start(const fs::path& program, int warnings) {
    StartResult result;
    test::FakeWebSocketServer wolfx;
    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "eew.jsonl";
    const fs::path results = work.path() / "results.txt";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"wolfx-socket", wolfx.url()}, {"caFile", test::TestCa::instance().ca_file().string()}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_EEW", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    const fs::path pid_file = work.path() / "program.pid";
    // As the desktop tests run it, with its process id kept so that a start that
    // goes wrong ends at once rather than at the session's bound.
    test::write_file(script, prelude + "'" + program.string() + "' > program.out 2> program.err &\n" +
                                 "echo $! > '" + pid_file.string() + "'\n" +
                                 "wait $!\necho \"program=$?\" >> '" + results.string() + "'\n");
    const std::string command = test::desktop_session_command(script);

    std::atomic<bool> ended{false};
    std::atomic<int> status{-1};
    const std::int64_t started = unix_ms();
    std::thread session([&] {
        status = std::system(command.c_str());
        ended = true;
    });
    auto fail = [&](const std::string& why) {
        result.error = why + "\n" + test::read_file(work.path() / "program.err").substr(0, 4000);
        const int pid = std::atoi(test::read_file(pid_file).c_str());
        if (pid > 0 && !ended) ::kill(pid, SIGTERM);
    };

    ReportTail tail(report);
    std::vector<json> lines;
    // Ready: the card is on the page, the travel-time tables, every alert
    // sound and the card's first drawing are warm, and the page's subscription
    // has opened the socket.
    bool card = false, tables = false, cues = false, card_warm = false, catalogue = false;
    auto ready = [&](const json& line) {
        card = card || is_card(line);
        if (line.value("kind", "") == "eew-mark") {
            const std::string mark = line["payload"].value("mark", "");
            tables = tables || mark == "eew-warm:travel-time-ready";
            cues = cues || mark == "eew-warm:cues-queued";
            card_warm = card_warm || mark == "eew-warm:card-ready";
            catalogue = catalogue || mark == "catalogue:first-round";
        }
        return card && tables && cues && card_warm && catalogue;
    };
    if (!wait_for_line(tail, lines, ended, ready, 180s)) {
        fail(fmt::format("the page did not get ready (card {}, tables {}, cues {}, card drawn once {}, catalogue's "
                         "first round {})",
                         card, tables, cues, card_warm, catalogue));
    } else if (!wolfx.wait_for_open_connections(1, 60s)) {
        fail("the program did not open the Wolfx socket");
    } else {
        // Settled: a second without a change to the page after it got ready.
        const std::int64_t ready_at = unix_ms();
        auto still = [ready_at](const json& line) {
            return line.value("kind", "") == "eew-still" && line["payload"].value("at", std::int64_t{0}) > ready_at;
        };
        if (!wait_for_line(tail, lines, ended, still, 60s)) fail("the page did not settle after it got ready");
    }
    if (result.error.empty()) {
        result.ready_after_ms = unix_ms() - started;
        for (int serial = 1; serial <= warnings; ++serial) {
            Sample sample;
            sample.first = serial == 1;
            sample.sent = unix_ms();
            wolfx.send_text(test::wolfx_jma_warning(sample.sent, serial, false));
            auto shown = wait_for_line(tail, lines, ended,
                                       [serial](const json& line) { return card_shows_revision(line, serial); }, 60s);
            if (!shown) {
                fail(fmt::format("revision #{} was not painted", serial));
                break;
            }
            const json& payload = (*shown)["payload"];
            sample.seen = payload.value("at", std::int64_t{0});
            sample.painted = payload.value("paintedAt", std::int64_t{0});
            if (payload.contains("marks") && payload["marks"].is_object()) {
                for (const auto& [name, at] : payload["marks"].items()) {
                    if (at.is_number()) sample.marks[name] = static_cast<std::int64_t>(std::llround(at.get<double>()));
                }
            }
            result.samples.push_back(std::move(sample));
            // The self-test dumps the screen once after the first alert; the
            // revisions follow that dump rather than queue behind it.
            if (serial == 1 && !wait_for_line(tail, lines, ended,
                                              [](const json& line) { return line.value("kind", "") == "screenshot"; },
                                              60s)) {
                fail("no screen dump after the first alert");
                break;
            }
        }
    }
    // A cancel ends the program (the self-test exits once it is shown).
    if (result.error.empty()) wolfx.send_text(test::wolfx_jma_warning(unix_ms(), warnings + 1, true));
    session.join();
    if (result.error.empty() && status != 0) {
        fail("the session ended with status " + std::to_string(status.load()) + "\n" +
             test::read_file(work.path() / "session.log").substr(0, 2000));
    }
    return result;
}

// Nearest rank: the smallest value with at least q of the values at or below it.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void print_row(const std::string& name, const std::vector<double>& values) {
    if (values.empty()) {
        std::cout << fmt::format("  {:<34} (none)\n", name);
        return;
    }
    std::cout << fmt::format("  {:<34} n={:<4} p50 {:>7.1f}  p99 {:>7.1f}  max {:>7.1f} ms\n", name, values.size(),
                             quantile(values, 0.50), quantile(values, 0.99), *std::max_element(values.begin(), values.end()));
}

// The stages between the frame and the paint, from the page's marks.
void print_breakdown(const std::string& title, const std::vector<Sample>& samples) {
    struct Stage {
        const char* name;
        std::function<std::optional<double>(const Sample&)> span;
    };
    auto mark = [](const Sample& sample, const char* name) -> std::optional<std::int64_t> {
        auto found = sample.marks.find(name);
        if (found == sample.marks.end()) return std::nullopt;
        return found->second;
    };
    auto between = [&](const char* from, const char* to) {
        return [=](const Sample& sample) -> std::optional<double> {
            const auto a = std::string(from) == "sent" ? std::optional<std::int64_t>(sample.sent) : mark(sample, from);
            const auto b = std::string(to) == "seen" ? std::optional<std::int64_t>(sample.seen) : mark(sample, to);
            if (!a || !b) return std::nullopt;
            return static_cast<double>(*b - *a);
        };
    };
    const std::vector<Stage> stages = {
        {"frame sent -> envelope in page", between("sent", "eew-path:envelope")},
        {"  frame sent -> page's channel", between("sent", "eew-path:channel")},
        {"  page's channel -> warning consumer", between("eew-path:channel", "eew-path:envelope")},
        {"envelope -> store updated", between("eew-path:envelope", "eew-path:store")},
        {"store updated -> card render starts", between("eew-path:store", "eew-path:card-render")},
        {"card render starts -> card changed", between("eew-path:card-render", "seen")},
        {"store updated -> card changed", between("eew-path:store", "seen")},
        {"card changed -> painted", [](const Sample& s) -> std::optional<double> { return s.painted - s.seen; }},
    };
    std::cout << title << "\n";
    for (const auto& stage : stages) {
        std::vector<double> values;
        // A mark older than the frame (the card's render for a clock tick before it) says nothing of it.
        for (const auto& sample : samples) {
            if (auto span = stage.span(sample); span && *span >= 0) values.push_back(*span);
        }
        print_row(stage.name, values);
    }
}

int run(int argc, char** argv) {
    int starts = 20, warnings = 50;
    fs::path program = built_program;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--starts") starts = std::clamp(std::atoi(argv[i + 1]), 1, 200);
        else if (name == "--warnings") warnings = std::clamp(std::atoi(argv[i + 1]), 1, 500);
        else if (name == "--program") program = argv[i + 1];
        else {
            std::cerr << "usage: quorvel_eew_paint_bench [--starts N] [--warnings N] [--program PATH]\n";
            return 2;
        }
    }
    if (program.empty() || !fs::exists(program)) {
        std::cerr << "the desktop program is not built: " << program << "\n";
        return 2;
    }

    std::vector<Sample> firsts, later;
    int failed = 0;
    for (int start = 1; start <= starts; ++start) {
        StartResult result = run_start(program, warnings);
        if (!result.error.empty()) {
            ++failed;
            std::cerr << fmt::format("start {}: {}\n", start, result.error);
        }
        for (auto& sample : result.samples) (sample.first ? firsts : later).push_back(sample);
        if (!result.samples.empty()) {
            const Sample& first = result.samples.front();
            std::vector<double> rest;
            for (std::size_t i = 1; i < result.samples.size(); ++i) {
                rest.push_back(static_cast<double>(result.samples[i].painted - result.samples[i].sent));
            }
            std::cout << fmt::format("start {:>2}: ready after {:>5} ms; first warning painted {:>5} ms after its "
                                     "frame; revisions p50 {:>5.1f} ms, max {:>5.1f} ms\n",
                                     start, result.ready_after_ms, first.painted - first.sent, quantile(rest, 0.5),
                                     rest.empty() ? NAN : *std::max_element(rest.begin(), rest.end()));
            std::cout.flush();
        }
    }

    auto painted = [](const std::vector<Sample>& samples) {
        std::vector<double> values;
        for (const auto& sample : samples) values.push_back(static_cast<double>(sample.painted - sample.sent));
        return values;
    };
    auto seen = [](const std::vector<Sample>& samples) {
        std::vector<double> values;
        for (const auto& sample : samples) values.push_back(static_cast<double>(sample.seen - sample.sent));
        return values;
    };
    std::cout << fmt::format("\nFake Wolfx frame -> painted card, {} starts x {} warnings ({} failed)\n", starts,
                             warnings, failed);
    print_row("first warning: frame -> painted", painted(firsts));
    print_row("first warning: frame -> card changed", seen(firsts));
    print_row("later revisions: frame -> painted", painted(later));
    print_row("later revisions: frame -> card changed", seen(later));
    std::cout << "\n";
    print_breakdown("Where the first warning's time goes (page marks):", firsts);
    print_breakdown("Where a later revision's time goes (page marks):", later);
    return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::run(argc, argv); }
