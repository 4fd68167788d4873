// Child processes, the opener, the random source and the system clock.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <set>
#include <thread>

#include "platform/opener.hpp"
#include "platform/process_spawner.hpp"
#include "platform/random_source.hpp"
#include "platform/system_time.hpp"
#include "test_support.hpp"

namespace quorvel::platform {
namespace {

// The whole script travels as the single argument after -c, so its quotes, semicolons and
// redirections are left for sh to interpret.
SpawnRequest shell_command(std::string script) {
    SpawnRequest request;
    request.program = "sh";
    request.arguments = {"-c", std::move(script)};
    return request;
}

// Blocks until the child ends and reaps it. A child ended by a signal has no exit status and gives
// -1, which no real status can equal, as those run from 0 to 255.
int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessSpawner, StartsChildrenWithArgumentsEnvironmentAndFolder) {
    test::TempDir home;
    auto out = home.path() / "out.txt";
    // After the script, sh takes the next argument as $0, so the extra "sh" fills that place, "one
    // arg; with spaces" is $1 and the output path is $2. The semicolon and the spaces would show
    // if another shell split the argument on the way.
    SpawnRequest request{"sh",
                         {"-c", "printf '%s|%s|%s' \"$1\" \"$QUORVEL_TEST\" \"$(pwd)\" > \"$2\"; exit 3", "sh",
                          "one arg; with spaces", out.string()},
                         {{"QUORVEL_TEST", "value"}},
                         home.path()};
    auto pid = process_spawner().spawn(request);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(wait_for(*pid), 3);
    EXPECT_EQ(test::read_file(out), "one arg; with spaces|value|" + home.path().string());

    SpawnRequest absent;
    absent.program = "quorvel-no-such-program";
    // An unknown program is an error of spawn itself, not a child that starts and then fails.
    auto missing = process_spawner().spawn(absent);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("cannot start quorvel-no-such-program"), std::string::npos);
}

TEST(ProcessSpawner, ACapturedChildWritesIntoAPipeAndIsEndedOrWaitedFor) {
    // The exec lets sleep take over the shell's own process. Ending the child then closes its end
    // of the pipe, where a separate sleep could hold it open for up to 30 seconds.
    const SpawnRequest request = shell_command("echo ready; read line; echo \"[$line]\"; echo hidden >&2; exec sleep 30");
    auto child = process_spawner().spawn_with_output(request);
    ASSERT_TRUE(child) << child.error();
    UniqueFd output = (*child)->take_output();
    std::string text;
    char buffer[64];
    // Standard input is the null device: the read ends at once.
    while (text.size() < 9) {
        // One read may bring either line or both, so pieces are gathered until all 9 bytes are in:
        // 6 for "ready\n" and 3 for "[]\n".
        const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(text, "ready\n[]\n");
    // Two layers: the outer result tells whether the check worked, and an empty inner optional
    // means that the child still runs.
    auto running = (*child)->try_exit_code();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE((*child)->terminate_and_wait());
    EXPECT_EQ(::read(output.get(), buffer, sizeof buffer), 0);  // nothing went to the pipe from standard error
    EXPECT_TRUE((*child)->terminate_and_wait());                 // once ended, nothing more to do

    auto quick = process_spawner().spawn_with_output(shell_command("exit 7"));
    ASSERT_TRUE(quick);
    std::optional<int> code;
    // The check does not wait, so it is repeated for about 2 seconds at most (200 times 10 ms).
    // After that code is still empty and the comparison with 7 fails.
    for (int i = 0; i < 200 && !code; ++i) {
        auto test = (*quick)->try_exit_code();
        ASSERT_TRUE(test) << test.error();
        code = *test;
        if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(code, 7);
}

// Starts nothing: it keeps each request and answers with a made-up pid, so the opener sees success
// and the test can count what reached the spawner.
class RecordingSpawner final : public ProcessSpawner {
public:
    Result<pid_t> spawn(const SpawnRequest& request) override {
        requests.push_back(request);
        return pid_t{4242};
    }
    std::vector<SpawnRequest> requests;
};

TEST(Opener, HandsUrlsAndPathsToXdgOpenAsOneArgument) {
    RecordingSpawner spawner;
    Opener opener(spawner);
    ASSERT_TRUE(opener.open_url("https://weather.quorvel.com/feedback.html"));
    ASSERT_TRUE(opener.open_path("/tmp"));
    for (const char* url : {"", "-x", "file:///etc/passwd", "javascript:alert(1)", "https://a b", "https://a\nb"}) {
        EXPECT_FALSE(opener.open_url(url)) << url;
    }
    EXPECT_FALSE(opener.open_path("relative/path"));
    EXPECT_FALSE(opener.open_path("/no/such/quorvel/path"));
    // Two requests for two accepted calls: the refused addresses and paths above never reached the
    // spawner.
    ASSERT_EQ(spawner.requests.size(), 2u);
    EXPECT_EQ(spawner.requests[0].program, "xdg-open");
    EXPECT_EQ(spawner.requests[0].arguments, (std::vector<std::string>{"https://weather.quorvel.com/feedback.html"}));
    EXPECT_TRUE(spawner.requests[0].detached);
}

TEST(RandomSource, FillsEveryByte) {
    // A set drops duplicates, so four entries mean four different blocks. Two equal blocks of 32
    // random bytes are too unlikely to make this fail by chance.
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        auto bytes = random_bytes(system_random(), 32);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), 32u);
        seen.insert(*bytes);
    }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_TRUE(random_bytes(system_random(), 0));
}

TEST(SystemTime, ReadsMillisecondsSinceTheEpoch) {
    auto now = system_time().unix_ms();
    // The bounds lie in 2020 and 2096. A clock that answered in seconds (about 1.7e9) or
    // microseconds (about 1.7e15) would fall outside them.
    EXPECT_GT(now, 1'600'000'000'000);
    EXPECT_LT(now, 4'000'000'000'000);
}

TEST(ProcessSpawner, KnowsItsOwnExecutable) {
    auto executable = executable_path();
    ASSERT_TRUE(executable);
    EXPECT_EQ(executable->filename(), "quorvel_platform_tests");
    EXPECT_EQ(*resource_folder(), executable->parent_path());
}

TEST(ProcessSpawner, ARestartRunsTheSameExecutableAgain) {
    // A restart replaces the running program, so it is tried in a forked child and the test runner
    // carries on.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The fresh start lists no test and ends with status 0.
        auto restarted = restart_executable({"--gtest_filter=-*"});
        ::_exit(restarted ? 98 : 99);
    }
    // Status 0 has to come from the restarted program: if the restart call returns, the child ends
    // with 98 or 99 instead.
    EXPECT_EQ(wait_for(child), 0);
}

}  // namespace
}  // namespace quorvel::platform
