/*
 * Checks a debug log that queues lines in memory while it is off and writes them to a file once it
 * is switched on, when it also opens a console on that file. The fixture supplies a temporary
 * folder, a clock with a fixed reading and a console that only records calls, so whole files can
 * be compared byte for byte. Tests append lines, switch logging on or off, and then look at the
 * file, the queue counters and the console record. The last test starts the real console launcher
 * with a script in place of the terminal.
 */
#include "app/debug_logging.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/network_time.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Shared by frozen_clock() and line(), so that written and expected stamps agree.
constexpr std::int64_t kStamp = 1'700'000'000'000;

// A clock that reads kStamp for the next hour: every line's stamp is known.
NetworkTime frozen_clock() {
    return NetworkTime(NetworkTimeEndpoints{}, {}, std::chrono::steady_clock::now() + 1h, kStamp);
}

// Builds one complete expected line, with stamp and newline; tests join several to describe a
// whole file.
std::string line(std::string_view text) { return "[unix-ms:" + std::to_string(kStamp) + "] " + std::string(text) + "\n"; }

// Kept apart from the consoles because the logger owns and destroys those, while the tests read
// the counts afterwards.
struct ConsoleRecord {
    std::vector<fs::path> launched;
    int terminated = 0;
};

class RecordingConsole : public DebugConsole {
public:
    explicit RecordingConsole(ConsoleRecord& record) : record_(record) {}
    void terminate() override {
        // Counts each console once, however often it is told to end, so the totals give the number
        // of consoles ended rather than the number of calls.
        if (!done_) ++record_.terminated;
        done_ = true;
    }

private:
    ConsoleRecord& record_;
    bool done_ = false;
};

class DebugLog : public ::testing::Test {
protected:
    // Both callbacks capture the fixture and read folder_ when they are called, so the logger must
    // not outlive the test body. The launcher notes the path it is given, which lets tests check
    // both how often and on which file a console was opened.
    DebugLogger make_logger() {
        return DebugLogger([this]() -> Result<fs::path> { return folder_; },
                           [this](const fs::path& path) -> std::unique_ptr<DebugConsole> {
                               consoles_.launched.push_back(path);
                               return std::make_unique<RecordingConsole>(consoles_);
                           });
    }
    fs::path log_file() const { return folder_ / "quorvel-weather.log"; }

    test::TempDir temp_;
    // Built from temp_, so it has to be declared after it. Neither "data" nor "logs" exists yet;
    // creating them is left to the logger.
    fs::path folder_ = temp_.path() / "data" / "logs";
    ConsoleRecord consoles_;
    NetworkTime clock_ = frozen_clock();
};

TEST(DebugLogFields, TruncatesOnCharacterBoundaries) {
    std::string three_byte = "\xE5\x90\x8D";  // 名
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // The limit counts bytes and the mark comes on top of it. With 255 letters and a two-byte
    // character, byte 256 falls inside the character, so the cut moves back to 255. With 253
    // letters and a three-byte one, the character ends exactly at 256 and stays.
    for (const auto& c : {
             Case{std::string(300, 's'), 256, std::string(256, 's') + " [truncated]"},
             Case{std::string(16'384, 'm'), 16'384, std::string(16'384, 'm')},
             Case{std::string(16'385, 'm'), 16'384, std::string(16'384, 'm') + " [truncated]"},
             Case{std::string(255, 'a') + "\xC3\xA9", 256, std::string(255, 'a') + " [truncated]"},
             Case{std::string(254, 'a') + three_byte, 256, std::string(254, 'a') + " [truncated]"},
             Case{std::string(253, 'a') + three_byte + "b", 256, std::string(253, 'a') + three_byte + " [truncated]"},
             Case{"", 0, ""},
         }) {
        EXPECT_EQ(truncate_log_field(c.text, c.limit), c.expected) << c.text.size();
    }
}

TEST_F(DebugLog, BacklogIsWrittenWhenSwitchedOnAndLinesFollowDirectly) {
    auto logger = make_logger();
    ASSERT_TRUE(append_debug_log(logger, clock_, "console", "early").ok());
    // Accepted with success but absent from the file below: IPC traffic from a network source is
    // dropped.
    ASSERT_TRUE(append_debug_log(logger, clock_, "network:fetch", "GET https://ipc.localhost/cmd").ok());
    ASSERT_TRUE(append_debug_log(logger, clock_, "page", "中文 ok").ok());
    // While logging is off, lines stay in memory and no file appears.
    EXPECT_FALSE(fs::exists(log_file()));

    auto path = set_debug_logging(logger, clock_, true);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, log_file().string());
    ASSERT_EQ(consoles_.launched, std::vector<fs::path>{log_file()});
    ASSERT_TRUE(append_debug_log(logger, clock_, "console", "later").ok());

    EXPECT_EQ(test::read_file(log_file()),
              line("debug mode started") + line("[console] early") + line("[page] 中文 ok") + line("[console] later"));
    struct stat info {};
    ASSERT_EQ(::stat(log_file().c_str(), &info), 0);
    // The mask leaves the permission bits, so the log is readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, FiltersOnlyIpcTrafficOfNetworkSources) {
    auto logger = make_logger();
    ASSERT_TRUE(set_debug_logging(logger, clock_, true).ok());
    struct Case {
        std::string source, message;
        bool logged;
    };
    // A line is dropped only if its source is a network one and its text holds an IPC address;
    // "ipc:" by itself is not enough. The order matters: the first and third cases share a
    // message, so the dropped one must be checked before the console writes the same text into the
    // file.
    for (const auto& c : {Case{"network:fetch", "POST http://ipc.localhost/get_runtime_info", false},
                          Case{"network:ws", "ipc://localhost/x", false},
                          Case{"console", "POST http://ipc.localhost/get_runtime_info", true},
                          Case{"network:fetch", "GET https://example.com/", true},
                          Case{"network:fetch", "see ipc:thing", true}}) {
        ASSERT_TRUE(append_debug_log(logger, clock_, c.source, c.message).ok());
        bool found = test::read_file(log_file()).find(c.message) != std::string::npos;
        EXPECT_EQ(found, c.logged) << c.source << " " << c.message;
    }
}

TEST_F(DebugLog, BacklogKeepsTheNewestWithinCountAndByteBounds) {
    auto logger = make_logger();
    for (int i = 0; i <= 10'000; ++i) ASSERT_TRUE(append_debug_log(logger, clock_, "s", std::to_string(i)).ok());
    EXPECT_EQ(logger.pending_lines(), 10'000u);

    ASSERT_TRUE(set_debug_logging(logger, clock_, true).ok());
    std::istringstream lines(test::read_file(log_file()));
    std::string first, second, last, current;
    std::getline(lines, first);
    std::getline(lines, second);
    // Starts at two for the lines already read; the total of 10,001 is the start line plus 10,000
    // queued ones.
    std::size_t count = 2;
    while (std::getline(lines, current)) {
        last = current;
        ++count;
    }
    EXPECT_EQ(count, 10'001u);
    EXPECT_EQ(first + "\n", line("debug mode started"));
    EXPECT_EQ(second + "\n", line("[s] 1"));
    EXPECT_EQ(last + "\n", line("[s] 10000"));
    EXPECT_EQ(logger.pending_lines(), 0u);

    ASSERT_TRUE(set_debug_logging(logger, clock_, false).ok());
    std::string big(20'000, 'x');  // cut to 16,384 bytes plus the mark
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(append_debug_log(logger, clock_, "s", big).ok());
    // An entry's size is its source plus its cut message: 1 + 16,384 + 12 = 16,397 bytes. The
    // bound of 2,097,152 holds 127 of these, 2,082,419 bytes in all, since a 128th would pass it.
    // Here the byte bound acts long before the line count does.
    std::size_t entry = 1 + 16'384 + std::string(" [truncated]").size();
    EXPECT_EQ(logger.pending_lines(), 2'097'152 / entry);
    EXPECT_EQ(logger.pending_bytes(), (2'097'152 / entry) * entry);
}

TEST_F(DebugLog, SwitchingRestartsAndStopsWithTheConsole) {
    auto logger = make_logger();
    // Switching off what is already off succeeds with an empty path and leaves the disk alone.
    auto off = set_debug_logging(logger, clock_, false);
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(*off, "");
    EXPECT_FALSE(fs::exists(log_file()));

    ASSERT_TRUE(set_debug_logging(logger, clock_, true).ok());
    // Switching on twice is a restart: the first console ends, the log gets a stop line and a new
    // start line, and a second console opens.
    ASSERT_TRUE(set_debug_logging(logger, clock_, true).ok());
    EXPECT_EQ(consoles_.launched.size(), 2u);
    EXPECT_EQ(consoles_.terminated, 1);

    ASSERT_TRUE(append_debug_log(logger, clock_, "page", "before exit").ok());
    stop_debug_logger(logger, clock_);
    EXPECT_EQ(consoles_.terminated, 2);
    EXPECT_FALSE(logger.active());
    stop_debug_logger(logger, clock_);  // already stopped: nothing written

    // After a stop, lines go back to the queue: this one is counted as pending below and is
    // missing from the file.
    ASSERT_TRUE(append_debug_log(logger, clock_, "page", "queued again").ok());
    EXPECT_EQ(test::read_file(log_file()), line("debug mode started") + line("debug mode stopped") +
                                               line("debug mode started") + line("[page] before exit") +
                                               line("debug mode stopped"));
    EXPECT_EQ(logger.pending_lines(), 1u);

    // The file may vanish between lines; the next line makes it again.
    ASSERT_TRUE(set_debug_logging(logger, clock_, true).ok());
    // The queued line was written when logging was switched on and goes with the file. The new
    // file holds just the next line, without a start line.
    fs::remove(log_file());
    ASSERT_TRUE(append_debug_log(logger, clock_, "page", "after removal").ok());
    EXPECT_EQ(test::read_file(log_file()), line("[page] after removal"));
}

// Makes the steps of switching on fail one after another: finding the folder, preparing it,
// creating the file and writing to it. The texts name the step and add the system's reason.
TEST_F(DebugLog, FailuresLeaveDebugModeOff) {
    DebugLogger unlocatable([]() -> Result<fs::path> { return fail("HOME is not set"); },
                            [](const fs::path&) { return std::unique_ptr<DebugConsole>(); });
    EXPECT_EQ(set_debug_logging(unlocatable, clock_, true).error(), "unable to locate log directory: HOME is not set");

    // A plain file named "data" keeps the folder "data/logs" from being created.
    test::write_file(temp_.path() / "data", "a file where the folder belongs");
    auto logger = make_logger();
    auto unprepared = set_debug_logging(logger, clock_, true);
    EXPECT_EQ(unprepared.error().rfind("unable to prepare log directory: ", 0), 0u) << unprepared.error();

    fs::remove(temp_.path() / "data");
    // Puts a folder where the log file belongs, so preparing succeeds and opening the file fails.
    fs::create_directories(log_file());
    EXPECT_EQ(set_debug_logging(logger, clock_, true).error(), "unable to create debug log: Is a directory");
    EXPECT_FALSE(logger.active());

    // This Linux device opens normally but refuses every write for lack of space. Where it is
    // missing, only the remaining checks are skipped.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    fs::remove(log_file());
    fs::create_symlink("/dev/full", log_file());
    ASSERT_TRUE(append_debug_log(logger, clock_, "page", "kept").ok());
    EXPECT_EQ(set_debug_logging(logger, clock_, true).error(), "unable to write debug log: No space left on device");
    EXPECT_FALSE(logger.active());
    // The queued line survives the failed write, so a later attempt can still deliver it.
    EXPECT_EQ(logger.pending_lines(), 1u);
    EXPECT_TRUE(consoles_.launched.empty());
}

TEST_F(DebugLog, AFailedHolderPoisonsTheLogger) {
    // An exception in the launcher comes back as an error result, but it leaves the logger
    // unusable: later appends and switches report the poisoned mutex, even a switch to off.
    DebugLogger logger([this]() -> Result<fs::path> { return folder_; },
                       [](const fs::path&) -> std::unique_ptr<DebugConsole> { throw std::runtime_error("no console"); });
    EXPECT_FALSE(set_debug_logging(logger, clock_, true).ok());
    EXPECT_EQ(append_debug_log(logger, clock_, "page", "x").error(), "debug logger mutex poisoned");
    EXPECT_EQ(set_debug_logging(logger, clock_, false).error(), "debug logger mutex poisoned");
    stop_debug_logger(logger, clock_);  // does nothing
}

TEST(DebugConsoleLaunch, PassesThePathAsItsOwnArgument) {
    test::TempDir temp;
    fs::path terminal = temp.path() / "terminal";
    // Stands in for x-terminal-emulator: records its arguments, then runs what
    // follows "-e" as a terminal would.
    test::write_file(terminal,
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                     "while [ \"$1\" != \"-e\" ]; do shift; done\n"
                     "shift\n"
                     "exec \"$@\" > \"$0.out\" 2>&1\n");
    fs::permissions(terminal, fs::perms::owner_all);
    // Were this name pasted into a shell command, its quote would break the quoting and touch
    // could run. Passed as one argument, it stays a plain path.
    fs::path log = temp.path() / "it's; $(touch injected) `x`.log";
    // The middle line is IPC traffic and must be missing from what the console shows.
    test::write_file(log, "first line\nPOST http://ipc.localhost/x\nlast line\n");

    auto console = launch_debug_console(log, terminal.string());
    ASSERT_NE(console, nullptr);
    fs::path out = terminal.string() + ".out";
    // The console runs in other processes, so the test polls its output for up to ten seconds
    // rather than waiting forever.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (test::read_file(out).find("last line") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    console->terminate();

    EXPECT_EQ(test::read_file(out), "first line\nlast line\n");
    std::string args = test::read_file(terminal.string() + ".args");
    // The script records one argument per line. The shell text after "-c" is followed by a name
    // and then the log path as separate arguments, which the shell sees as $0 and $1.
    EXPECT_NE(args.find("-T\nQuorvel Weather Debug\n-e\nsh\n-c\n"), std::string::npos) << args;
    EXPECT_NE(args.find("\nquorvel-debug-console\n" + log.string() + "\n"), std::string::npos) << args;
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_FALSE(fs::exists(temp.path() / "injected"));

    EXPECT_EQ(launch_debug_console(log, (temp.path() / "no-such-terminal").string()), nullptr);
}

}  // namespace
}  // namespace quorvel
