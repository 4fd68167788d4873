// How much memory the real window takes: the desktop program under Xvfb with a
// fresh home (an installation used before, so the main page opens at once) and
// every outside host pointed at nothing, left on its main page. Every 30 s for
// five minutes the proportional set size (PSS) of the program and of every
// process it started (the web, network and other helper processes) is read from
// /proc/<pid>/smaps_rollup; at one minute and at the end each process's largest
// mappings (from /proc/<pid>/smaps, anonymous memory under "[anon]") are
// listed too. Prints figures and asserts nothing.
//
// Run by hand (not part of CTest; it takes five minutes):
//   ./build/bench/quorvel_memory_bench [--minutes 5] [--every 30] [--program <path>]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const built_program = QUORVEL_DESKTOP_PATH;
#else
const char* const built_program = "";
#endif

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parent of `pid` from /proc/<pid>/stat (the field after the command's
// closing parenthesis, which may itself hold spaces).
int parent_of(int pid) {
    const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int parent = -1;
    fields >> state >> parent;
    return parent;
}

// `root` and every process below it.
std::vector<int> process_tree(int root) {
    std::map<int, std::vector<int>> children;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const int pid = std::atoi(name.c_str());
        children[parent_of(pid)].push_back(pid);
    }
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (int child : children[tree[i]]) tree.push_back(child);
    }
    return tree;
}

std::string command_of(int pid) {
    std::string name = read_text(fs::path("/proc") / std::to_string(pid) / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// One line of smaps_rollup ("Pss:", "Rss:"), in kB (0 for a process gone meanwhile).
long rollup_kb(int pid, const std::string& field) {
    std::istringstream rollup(read_text(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    }
    return 0;
}

long pss_kb(int pid) { return rollup_kb(pid, "Pss:"); }

// PSS per mapped file (anonymous memory, the heap and the stacks by their own
// names), in kB.
std::map<std::string, long> pss_by_mapping(int pid) {
    std::map<std::string, long> sizes;
    std::istringstream smaps(read_text(fs::path("/proc") / std::to_string(pid) / "smaps"));
    std::string current = "[anon]";
    for (std::string line; std::getline(smaps, line);) {
        const auto colon = line.find(':');
        const bool header = colon == std::string::npos || line.find('-') < colon;
        if (header) {
            std::istringstream fields(line);
            std::string range, mode, offset, device, inode, path;
            fields >> range >> mode >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            current = path.empty() ? "[anon]" : fs::path(path).filename().string();
            if (path.rfind("[", 0) == 0) current = path;
            if (path.rfind("/memfd:", 0) == 0 || path.rfind("/dev/shm", 0) == 0) current = "[shared memory]";
        } else if (line.rfind("Pss:", 0) == 0) {
            sizes[current] += std::atol(line.c_str() + 4);
        }
    }
    return sizes;
}

struct Options {
    int minutes = 5;
    int every_seconds = 30;
    std::string program = built_program;  // another build's program, to compare
};

Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--minutes") options.minutes = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--every") options.every_seconds = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--program") options.program = argv[i + 1];
    }
    return options;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

void print_sample(int root, std::chrono::seconds since_start, bool with_mappings) {
    long total = 0, resident = 0;
    std::vector<std::string> parts;
    for (int pid : process_tree(root)) {
        const long pss = pss_kb(pid);
        if (pss < 1024) continue;  // the shells and launchers between the processes
        total += pss;
        resident += rollup_kb(pid, "Rss:");
        parts.push_back(fmt::format("{} {:.0f}", command_of(pid), mb(pss)));
    }
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : ", ") + part;
    // Library pages shared with other programs on the machine (other sessions of
    // the same WebKit) lower the PSS; the RSS beside it is the bound above.
    std::cout << fmt::format("{:>4} s  tree {:.0f} MB PSS, {:.0f} MB RSS  ({})  load {}", since_start.count(),
                             mb(total), mb(resident), joined,
                             read_text("/proc/loadavg"))
              << std::flush;
    if (!with_mappings) return;
    for (int pid : process_tree(root)) {
        if (pss_kb(pid) < 1024) continue;
        auto sizes = pss_by_mapping(pid);
        std::vector<std::pair<long, std::string>> largest;
        for (const auto& [name, kb] : sizes) largest.emplace_back(kb, name);
        std::sort(largest.rbegin(), largest.rend());
        std::string line;
        for (std::size_t i = 0; i < std::min<std::size_t>(8, largest.size()); ++i) {
            line += fmt::format("{}{} {:.1f}", i ? ", " : "", largest[i].second, mb(largest[i].first));
        }
        std::cout << fmt::format("        {}: {}\n", command_of(pid), line);
    }
    std::cout << std::flush;
}

int run(const Options& options) {
    const fs::path program = options.program;
    if (program.empty() || !fs::exists(program)) {
        std::cerr << "the desktop program is not built\n";
        return 1;
    }
    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path script = work.path() / "session.sh";
    const fs::path pid_file = work.path() / "program.pid";
    const fs::path stop_file = work.path() / "stop";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}});
    // The program in the background, ended once the bench has its figures.
    test::write_file(script, prelude + "'" + program.string() + "' > program.out 2> program.err &\n" +
                                 "pid=$!\necho $pid > '" + pid_file.string() + "'\n" +
                                 "while [ ! -f '" + stop_file.string() + "' ] && kill -0 $pid 2>/dev/null; do sleep 1; done\n" +
                                 "kill $pid 2>/dev/null; wait $pid\n");
    const int bound = options.minutes * 60 + 120;
    const std::string command = test::desktop_session_command(script, bound);
    std::atomic<bool> ended{false};
    std::thread session([&] {
        (void)std::system(command.c_str());
        ended = true;
    });
    int pid = 0;
    while (!ended && pid <= 0) {
        std::this_thread::sleep_for(100ms);
        pid = std::atoi(read_text(pid_file).c_str());
    }
    const auto started = std::chrono::steady_clock::now();
    const auto every = std::chrono::seconds(options.every_seconds);
    const auto last = std::chrono::minutes(options.minutes);
    std::cout << fmt::format("memory of the real window, main page, sampled every {} s for {} min\n",
                             options.every_seconds, options.minutes);
    for (auto at = every; at <= last && !ended; at += every) {
        std::this_thread::sleep_until(started + at);
        if (ended) break;
        print_sample(pid, std::chrono::duration_cast<std::chrono::seconds>(at), at == 1min || at == last);
    }
    test::write_file(stop_file, "");
    session.join();
    if (ended && pid <= 0) std::cerr << read_text(work.path() / "program.err").substr(0, 4000);
    return 0;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) { return quorvel::run(quorvel::read_options(argc, argv)); }
