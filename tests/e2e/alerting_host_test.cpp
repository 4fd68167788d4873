// Native alerts through the headless host against real services on this machine:
// a desktop notification service on a private session bus, a PulseAudio server
// with a null sink, and the speech services and a proxy on 127.0.0.1:443 inside
// a private network namespace. A test that needs a wrapper (dbus-run-session,
// unshare) runs this program again inside it with only itself selected.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/connect_proxy.hpp"
#include "fakes/speech_server.hpp"
#include "platform/internet_settings.hpp"
#include "support/base64.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

// POSIX leaves this declaration to the program. It is passed to the spawn, so a child gets the
// environment as it stands then, variables set just before included.
extern char** environ;

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Marks the run inside the wrapper. Without it the inner run would wrap itself again without end.
// Its presence alone counts, so the value does not matter.
constexpr const char* kInnerRun = "QUORVEL_ALERTING_INNER_RUN";

bool inner_run() { return std::getenv(kInnerRun) != nullptr; }

// Splits PATH at its colons: for /a:/b the search starts at 0, then at 3, and ends at 6, past the
// length of 5. An empty entry gives a relative path, which means the current folder, as in a
// shell. It tests for existence, not for the right to execute.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= rest.size();) {
        auto end = rest.find(':', start);
        if (end == std::string::npos) end = rest.size();
        if (fs::exists(fs::path(rest.substr(start, end - start)) / program)) return true;
        start = end + 1;
    }
    return false;
}

// A child process; its standard output is readable line by line.
class Child {
public:
    // The arguments are taken by value because the spawn wants writable char pointers; they point
    // into these strings, which live until the call is over. A failed pipe or spawn leaves the pid
    // at -1, which the other methods read as no process.
    explicit Child(std::vector<std::string> argv, bool capture_output = true) {
        int out[2] = {-1, -1};
        if (capture_output && ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends are close-on-exec, so the child keeps just this copy on descriptor 1,
        // where the duplication clears the flag.
        if (capture_output) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        // The spawn returns the error number itself rather than setting errno. The pid is
        // unspecified after a failure, so it is put back to -1.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its own write end, or a read would not report the end of the
        // output when the child exits.
        if (capture_output) {
            ::close(out[1]);
            output_ = out[0];
        }
    }
    ~Child() {
        stop();
        if (output_ >= 0) ::close(output_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    // Waits for a line equal to `wanted` on standard output.
    bool wait_for_line(const std::string& wanted, std::chrono::milliseconds timeout) {
        // One deadline covers the whole call on a clock that cannot be set back, and each poll
        // gets what is left of it, so a stream of other lines does not extend the wait.
        const auto limit = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // A chunk can hold several lines or part of one. Lines that do not match are thrown
            // away, while what follows a match stays in the buffer, so two calls for the same text
            // consume two separate lines.
            for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line == wanted) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{output_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[512];
            ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    void signal(int number) {
        // The guard matters: kill with -1 would signal every process this user may signal. The
        // child is not reaped here, so it can be signalled and go on running.
        if (pid_ > 0) ::kill(pid_, number);
    }

    // Ends the process (SIGTERM) and reaps it.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Blocks until the child has ended, so whatever it served is gone when stop returns. The
        // wait also clears the pid, which lets the destructor run after an explicit stop without
        // effect.
        wait();
    }
    // Gives the exit status, or 128 plus the signal number as shells do: a child ended by SIGTERM,
    // 15, gives 143. A result of -1 means there was no process to wait for.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Once reaped, the number may be given to another process, so it must not be signalled
        // again.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
};

// Runs this test alone again inside `wrapper`; gives the inner run's exit status.
int run_inside(std::vector<std::string> wrapper) {
    // Must be called from within a running test, since there is no current test otherwise. The
    // filter names suite and test, so the inner run executes that one test; its exit status is 0
    // when the test passes or skips itself.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    ::setenv(kInnerRun, "1", 1);
    wrapper.push_back(fs::read_symlink("/proc/self/exe").string());
    wrapper.push_back(filter);
    // The inner run keeps this program's standard output, so its failures show in the same log.
    // The marker is set for the spawn alone and removed before the wait: left in place, a later
    // test here would take itself for the inner run and skip the wrapper.
    Child inner(wrapper, false);
    ::unsetenv(kInnerRun);
    return inner.wait();
}

std::string call(int id, const std::string& command, const json& args, const std::string& window = "main") {
    return json{{"id", id}, {"window", window}, {"command", command}, {"args", args}}.dump();
}

// Takes lines out of the host's output in any order: a line read while waiting
// for another one stays available to a later take.
class Inbox {
public:
    // Lines read before the inbox exists count as taken.
    explicit Inbox(IpcHostSession& host) : host_(host) {
        for (std::size_t i = 0; i < host.seen().size(); ++i) used_.insert(i);
    }

    // Searches the lines already read before waiting for new ones, and marks the index it hands
    // out, so one line is not taken twice. Two messages on the same channel therefore come out one
    // after the other. A timeout gives null and marks nothing.
    json take(const std::function<bool(const json&)>& wanted, std::chrono::milliseconds timeout) {
        const auto& seen = host_.seen();
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (!used_.contains(i) && wanted(seen[i])) {
                used_.insert(i);
                return seen[i];
            }
        }
        json line = host_.wait_for(wanted, timeout);
        if (!line.is_null()) used_.insert(host_.seen().size() - 1);
        return line;
    }

private:
    IpcHostSession& host_;
    std::set<std::size_t> used_;
};

// Lines without an id, such as channel messages, are passed over; the contains test comes first
// because a const lookup needs the member to exist.
json answer(Inbox& inbox, int id, std::chrono::milliseconds timeout = 60s) {
    return inbox.take([id](const json& line) { return line.contains("id") && line["id"] == id; }, timeout);
}

json answer(IpcHostSession& host, int id, std::chrono::milliseconds timeout = 60s) {
    return host.wait_for([id](const json& line) { return line.contains("id") && line["id"] == id; }, timeout);
}

std::vector<std::string> log_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(AlertingHost, EewNotificationsReachTheDesktopServiceOncePerRevision) {
    // The outer run checks the tools, repeats the test inside the wrapper and reports its status;
    // the inner run skips this block and does the work.
    if (!inner_run()) {
        if (!on_path("dbus-run-session") || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "dbus-run-session or python3 missing";
        EXPECT_EQ(run_inside({"dbus-run-session", "--"}), 0);
        return;
    }
    TempDir home;
    const fs::path log = home.path() / "notify.log";
    const std::string server_script = std::string(QUORVEL_SOURCE_DIR) + "/tests/fakes/notification_server.py";
    // Held by pointer because the service is stopped and started anew in the middle of the test.
    auto server = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", server_script, log.string()});
    if (!server->wait_for_line("ready", 30s)) GTEST_SKIP() << "the notification service did not start (python3-gi?)";

    IpcHostSession host(home.path());
    host.send(call(1, "save_app_preferences", {{"preferences", {{"ui", {{"eewNotifications", {{"enabled", true}}}}}}}}));
    ASSERT_EQ(answer(host, 1)["ok"], true) << host.standard_error();

    auto notice = [](const std::string& event, const std::string& status) {
        return json{{"source", "jma"}, {"eventId", event}, {"revision", 1}, {"issuedAt", utc_now_ms()},
                    {"status", status}, {"title", "緊急地震速報（予報）"}, {"body", "石川県能登地方で地震"}};
    };
    std::vector<json> answers;
    int id = 10;
    // Event and revision stay the same, so the status decides: new, final and cancel each notify
    // once, update does not, and the second final is a repeat. That makes three calls at the
    // service for five requests.
    for (const char* status : {"new", "update", "final", "cancel", "final"}) {
        host.send(call(++id, "notify_eew", {{"notice", notice("20261214-1", status)}}));
        answers.push_back(answer(host, id)["value"]);
    }
    EXPECT_EQ(answers, (std::vector<json>{true, false, true, true, false}));
    auto calls = log_lines(log);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(json::parse(calls[0])["summary"], "緊急地震速報（予報）");
    EXPECT_EQ(json::parse(calls[0])["body"], "石川県能登地方で地震");
    EXPECT_EQ(json::parse(calls[0])["app_name"], "com.quorvel.weather");

    server->stop();
    host.send(call(20, "notify_eew", {{"notice", notice("20261214-2", "new")}}));
    auto down = answer(host, 20);
    EXPECT_EQ(down["ok"], false) << down.dump();
    EXPECT_FALSE(down.value("error", std::string()).empty());

    server = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", server_script, log.string()});
    ASSERT_TRUE(server->wait_for_line("ready", 30s));
    // The same notice that failed while the service was down. It is accepted now, so a failed
    // delivery is not remembered as shown. The restarted service writes to the same log: three
    // lines from before plus this one.
    host.send(call(21, "notify_eew", {{"notice", notice("20261214-2", "new")}}));
    auto back = answer(host, 21);
    EXPECT_EQ(back["value"], true) << back.dump();
    EXPECT_EQ(log_lines(log).size(), 4u);
    EXPECT_EQ(host.finish(), 0);
}

// A PulseAudio server with a null sink (it keeps real time), or the one named
// by PULSE_SERVER.
class SoundServer {
public:
    // An empty address tells the caller that there is no server and the test should skip. A
    // non-empty PULSE_SERVER is used as it is, and nothing is started.
    explicit SoundServer(const fs::path& folder) {
        if (const char* given = std::getenv("PULSE_SERVER"); given && *given) {
            address_ = given;
            return;
        }
        if (!on_path("pulseaudio")) return;
        const fs::path socket = folder / "native";
        const fs::path config = folder / "null-sink.pa";
        write_file(config, "load-module module-null-sink sink_name=quorvel_null\n"
                           "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                               socket.string() + "\nset-default-sink quorvel_null\n");
        ::setenv("PULSE_RUNTIME_PATH", folder.c_str(), 1);
        ::setenv("PULSE_STATE_PATH", folder.c_str(), 1);
        // Staying in the foreground makes the server a direct child, so its pid is the one that
        // gets stopped; with an idle time of -1 it does not quit while no client is connected.
        server_ = std::make_unique<Child>(std::vector<std::string>{"pulseaudio", "-n", "-F", config.string(),
                                                                   "--daemonize=no", "--exit-idle-time=-1",
                                                                   "--use-pid-file=no", "--log-target=stderr"},
                                          false);
        // The socket file is the sign of readiness. 400 tries of 50 ms give it 20 seconds; after
        // that the address stays empty.
        for (int i = 0; i < 400 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
        if (fs::exists(socket)) address_ = "unix:" + socket.string();
    }
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<Child> server_;
    std::string address_;
};

json message_on(Inbox& inbox, std::uint64_t channel, std::chrono::milliseconds timeout = 60s) {
    return inbox.take([channel](const json& line) { return line.contains("channel") && line["channel"] == channel; },
                      timeout);
}

json message_on(IpcHostSession& host, std::uint64_t channel, std::chrono::milliseconds timeout = 60s) {
    return host.wait_for([channel](const json& line) { return line.contains("channel") && line["channel"] == channel; },
                         timeout);
}

TEST(AlertingHost, ClipsPlayInRealTimeOnTheSoundServer) {
    TempDir home;
    // Declared before the server, so it is destroyed after it: the server has stopped before its
    // socket folder goes.
    TempDir sound_folder;
    SoundServer sound(sound_folder.path());
    if (sound.address().empty()) GTEST_SKIP() << "no PulseAudio server (install pulseaudio)";
    IpcHostSession host(home.path(), {{"PULSE_SERVER", sound.address()}});
    Inbox inbox(host);

    auto play = [](int id, const std::string& clip, std::size_t frames, std::uint32_t rate, int channels, int channel) {
        // Silence in 16-bit samples: 48000 frames of 2 bytes on 2 channels are 192000 bytes.
        std::string pcm(frames * 2 * static_cast<std::size_t>(channels), '\0');
        return call(id, "play_app_audio",
                    {{"id", clip}, {"pcm", base64_encode_standard(pcm)}, {"sampleRate", rate}, {"channels", channels},
                     {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
    };

    // One second of 48 kHz stereo: "started", "ended" a second later, then null.
    host.send(play(1, "clip-1", 48000, 48000, 2, 1));
    auto started = message_on(inbox, 1);
    ASSERT_EQ(started["message"], "started") << started.dump() << host.standard_error();
    const auto began = std::chrono::steady_clock::now();
    auto ended = message_on(inbox, 1);
    EXPECT_EQ(ended["message"], "ended");
    // The clip lasts 1000 ms, but the clock starts when the message has been read, a little after
    // playback began, so the bound leaves 150 ms for that.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 850ms);
    EXPECT_EQ(answer(inbox, 1)["value"], nullptr);

    // A stop that overtakes its play: null at once, no event.
    host.send(call(2, "stop_app_audio", {{"id", "clip-2"}}));
    EXPECT_EQ(answer(inbox, 2)["value"], nullptr);
    host.send(play(3, "clip-2", 48000, 48000, 2, 2));
    EXPECT_EQ(answer(inbox, 3)["value"], nullptr);
    // Serves as a marker: 800 frames at 8 kHz last a tenth of a second, and once its events are
    // through, a late one for clip-2 would be among the lines checked below.
    host.send(play(4, "clip-3", 800, 8000, 1, 3));
    EXPECT_EQ(message_on(inbox, 3)["message"], "started");
    EXPECT_EQ(message_on(inbox, 3)["message"], "ended");
    ASSERT_EQ(answer(inbox, 4)["value"], nullptr);
    for (const auto& line : host.seen()) EXPECT_FALSE(line.contains("channel") && line["channel"] == 2) << line.dump();

    // Thirty-two clips at once; the thirty-third is refused; stopping answers them all.
    for (int i = 0; i < 32; ++i) host.send(play(100 + i, "long-" + std::to_string(i), 8000 * 20, 8000, 1, 100 + i));
    // All 32 must have started before the next request, or a place might still be free. With 8000
    // * 20 frames at 8 kHz a clip lasts 20 seconds, which keeps the places taken meanwhile.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(message_on(inbox, 100 + i)["message"], "started") << i;
    host.send(play(200, "long-32", 800, 8000, 1, 200));
    auto refused = answer(inbox, 200);
    EXPECT_EQ(refused["error"], "Too many concurrent audio requests") << refused.dump();
    for (int i = 0; i < 32; ++i) host.send(call(300 + i, "stop_app_audio", {{"id", "long-" + std::to_string(i)}}));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(answer(inbox, 100 + i, 30s)["value"], nullptr) << i;
    EXPECT_EQ(host.finish(), 0);
}

// Inside a private network namespace: loopback up, our names on 127.0.0.1.
void prepare_private_network(const fs::path& folder) {
    // A failed assertion leaves this function alone, not the test, so the caller has to check for
    // a fatal failure afterwards.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // A new network namespace starts with loopback down. The flags are read first so that setting
    // IFF_UP keeps the others.
    ASSERT_EQ(::ioctl(fd, SIOCGIFFLAGS, &request), 0);
    request.ifr_flags |= IFF_UP;
    ASSERT_EQ(::ioctl(fd, SIOCSIFFLAGS, &request), 0) << std::strerror(errno);
    ::close(fd);
    const fs::path hosts = folder / "hosts";
    write_file(hosts, "127.0.0.1 localhost tts.quorvel.com tts-cdn.quorvel.com speech.quorvel.com\n");
    // The bind mount covers the hosts file inside this mount namespace alone; the machine outside
    // keeps its own.
    ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
}

TEST(AlertingHost, CloudSpeechAndItsProxyInAPrivateNetwork) {
    if (!inner_run()) {
        // A trial run with "true", because the program can be installed where the kernel or a
        // container forbids new user namespaces.
        if (!on_path("unshare") || Child({"unshare", "-rnm", "true"}, false).wait() != 0)
            GTEST_SKIP() << "no private network namespace here (unshare -rnm)";
        EXPECT_EQ(run_inside({"unshare", "-rnm"}), 0);
        return;
    }
    TempDir home;
    prepare_private_network(home.path());
    if (HasFatalFailure()) return;

    const auto certificate = TestCa::instance().issue({"tts.quorvel.com", "tts-cdn.quorvel.com", "speech.quorvel.com"});
    FakeSpeechServer speech({.certificate = certificate, .port = 443}, 11);
    // The first two are WAV data and the third starts with ID3, the mark of an MP3 tag; the
    // expected MIME types below follow the content.
    const std::string first = wav_file(700, 1), second = wav_file(90, 2), third = "ID3" + std::string(40, '\x03');
    speech.answer_stream({first, second, third});
    auto endpoints = offline_endpoints_file(home.path(), {{"tts-stream", "https://tts.quorvel.com"},
                                                          {"tts-stream-cdn", "https://tts-cdn.quorvel.com"},
                                                          {"tts-synth", "https://speech.quorvel.com"},
                                                          {"caFile", TestCa::instance().ca_file().string()}});
    // The proxy variables are emptied so that a proxy of the surrounding environment cannot take
    // part; the proxy used later comes from the settings file.
    IpcHostSession host(home.path(), {{"QUORVEL_ENDPOINTS", endpoints.string()}, {"https_proxy", ""},
                                      {"HTTPS_PROXY", ""}, {"http_proxy", ""}, {"HTTP_PROXY", ""},
                                      {"all_proxy", ""}, {"ALL_PROXY", ""}});
    auto speak = [](int id, const std::string& utterance, int channel, const std::string& window = "main") {
        return call(id, "synthesize_cloud_tts",
                    {{"request", {{"id", utterance}, {"provider", "kokoro"}, {"language", "zh-CN"},
                                  {"voice", "zf_xiaoxiao"}, {"text", "四川省发生5.1级地震"}, {"rate", 1.25}}},
                     {"onEvent", "__CHANNEL__:" + std::to_string(channel)}},
                    window);
    };
    auto audio = [](const std::string& bytes, const std::string& mime) {
        return R"({"channel":5,"message":{"type":"audio","audio":")" + base64_encode_standard(bytes) +
               R"(","mime":")" + mime + "\"}}";
    };

    host.send(speak(1, "u-1", 5));
    std::vector<std::string> texts;
    // Three audio messages and the closing one. The raw text belongs to the last line read, so it
    // must be fetched before the next wait; comparing text also fixes the order and spelling of
    // the members.
    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(message_on(host, 5).is_null()) << host.standard_error();
        texts.push_back(host.last_line_text());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{audio(first, "audio/wav"), audio(second, "audio/wav"),
                                                audio(third, "audio/mpeg"),
                                                R"({"channel":5,"message":{"type":"done"}})"}));
    EXPECT_EQ(answer(host, 1)["value"], nullptr);

    Inbox inbox(host);
    // The host name is the permitted one, but the port 8443 differs from the configured origin,
    // and the address is refused. The next answer uses the default port and is accepted.
    speech.answer_json({{"status", "completed"}, {"result_url", "https://tts-cdn.quorvel.com:8443/a.wav"}});
    host.send(speak(2, "u-2", 6));
    EXPECT_EQ(answer(inbox, 2)["error"], "云端音频地址不在允许的服务范围内。");

    speech.serve_file("a.wav", first);
    speech.answer_json({{"status", "cached"}, {"result_url", "https://tts-cdn.quorvel.com/files/a.wav"}});
    host.send(speak(3, "u-3", 7));
    EXPECT_EQ(answer(inbox, 3)["value"], nullptr);
    EXPECT_EQ(message_on(inbox, 7)["message"]["mime"], "audio/wav");

    // Only the main window's permission set grants the command.
    host.send(speak(4, "u-4", 8, "settings"));
    EXPECT_EQ(answer(inbox, 4)["error"], "Command synthesize_cloud_tts not allowed by ACL");

    // The user's Internet Settings name a proxy for https.
    FakeConnectProxy proxy(3128);
    const fs::path settings = home.path() / "config" / "com.quorvel.weather" / "internet-settings.json";
    platform::RegistryKey key = {
        {"ProxyEnable", {platform::RegistryType::dword, platform::dword_value(1)}},
        {"ProxyServer", {platform::RegistryType::sz, platform::utf16le_value("http=a:80;https=127.0.0.1:3128")}}};
    // Written while the host is running: the next request uses the proxy, so the settings are not
    // fixed at start-up. The entry for https is chosen, not the first one in the list.
    ASSERT_TRUE(platform::write_internet_settings(settings, key));
    speech.answer_stream({first});
    host.send(speak(5, "u-5", 9));
    EXPECT_EQ(answer(inbox, 5)["value"], nullptr) << host.standard_error();
    EXPECT_EQ(proxy.log(), std::vector<std::string>{"CONNECT tts.quorvel.com:443"});

    key["ProxyOverride"] = {platform::RegistryType::sz, platform::utf16le_value("<local>;*.quorvel.com")};
    ASSERT_TRUE(platform::write_internet_settings(settings, key));
    // Two counts are needed: the request counter grows by one, so the speech server was reached,
    // and the proxy log stays at one line, so it was not by way of the proxy.
    const auto before = speech.http().request_count("/v1/tts/stream/");
    host.send(speak(6, "u-6", 10));
    EXPECT_EQ(answer(inbox, 6)["value"], nullptr);
    EXPECT_EQ(speech.http().request_count("/v1/tts/stream/"), before + 1);
    EXPECT_EQ(proxy.log().size(), 1u) << "a matching override goes direct";
    EXPECT_EQ(host.finish(), 0);
}

// The lightweight side through page events: the self-detected history and the
// official warnings that raise the notice and the EEW window.

std::string emit(const std::string& name, const json& payload) {
    // A page event carries no id and gets no answer, so tests learn of its effect from something
    // it causes.
    return json{{"emit", name}, {"window", "main"}, {"payload", payload}}.dump();
}

json self_detected_page_event(const std::string& id) {
    // Times are set from the present so that the event is current: it occurred 3 seconds ago and
    // has two minutes before it expires.
    const std::int64_t now = utc_now_ms();
    return {{"id", id},
            {"revision", 1},
            {"status", "active"},
            {"occurredAt", format_rfc3339_ms(now - 3'000)},
            {"issuedAt", format_rfc3339_ms(now - 1'000)},
            {"expiresAt", format_rfc3339_ms(now + 120'000)},
            {"latitude", 35.5},
            {"longitude", 139.25},
            {"depthKm", 10},
            {"magnitude", nullptr},
            {"epicenter", "東京湾"},
            {"maxIntensity", nullptr},
            {"intensityScale", "jma"},
            {"cancelReason", nullptr},
            {"provenance", "quorvel-cloud"},
            {"isFinal", false},
            {"qualityGrade", nullptr}};
}

// Asks for the history until `ready` holds for its answer text (page events and
// commands travel separate roads); gives the last answer text.
std::string history_when(IpcHostSession& host, int& id, const std::function<bool(const std::string&)>& ready) {
    std::string text;
    // Up to 200 requests with 20 ms between them, about 4 seconds plus the answers. The counter
    // belongs to the caller, so ids are not reused between calls. When the tries run out the last
    // text is still returned, and the caller's assertion then shows it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        host.send(call(++id, "self_detected_history", json::object()));
        if (answer(host, id).is_null()) return "(no answer)";
        text = host.last_line_text();
        if (ready(text)) return text;
        std::this_thread::sleep_for(20ms);
    }
    return text;
}

TEST(AlertingHost, TheSelfDetectedHistoryFollowsThePage) {
    TempDir home;
    IpcHostSession host(home.path());
    int id = 0;
    const std::string empty = history_when(host, id, [](const std::string&) { return true; });
    const std::string prefix = "{\"id\":1,\"ok\":true,\"value\":{\"serverTime\":\"";
    ASSERT_TRUE(empty.starts_with(prefix)) << empty << host.standard_error();
    // A time such as 2026-12-14T07:30:05.000Z has 24 characters, with the point at index 19 and Z
    // at the end.
    const std::string server_time = empty.substr(prefix.size(), 24);
    EXPECT_TRUE(server_time.ends_with("Z") && server_time[19] == '.') << server_time;
    EXPECT_EQ(empty, prefix + server_time + "\",\"events\":[]}}");

    const json event = self_detected_page_event("0f8fad5b-d9cb-469f-a165-70867728950e");
    host.send(emit("self-detected-presented", {{"enabled", true}, {"events", {event}}}));
    const std::string listed =
        history_when(host, id, [](const std::string& text) { return text.find("0f8fad5b") != std::string::npos; });
    const std::string event_text =
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","revision":1,"status":"active","occurredAt":")" +
        event["occurredAt"].get<std::string>() + R"(","issuedAt":")" + event["issuedAt"].get<std::string>() +
        R"(","expiresAt":")" + event["expiresAt"].get<std::string>() +
        R"(","latitude":35.5,"longitude":139.25,"depthKm":10.0,"magnitude":null,"epicenter":"東京湾",)"
        R"("maxIntensity":null,"intensityScale":"jma","cancelReason":null,"provenance":"quorvel-cloud",)"
        R"("isFinal":false,"qualityGrade":null})";
    // Just the end is compared, since the request id and the server time at the front vary from
    // run to run. The depth went in as 10 and comes out as 10.0.
    EXPECT_TRUE(listed.ends_with("\"events\":[" + event_text + "]}}")) << listed;

    // An upper-case id makes the whole list ignored; the next valid list is the sentinel.
    json upper = self_detected_page_event("0F8FAD5B-D9CB-469F-A165-70867728950E");
    host.send(emit("self-detected-presented", {{"enabled", false}, {"events", {upper}}}));
    host.send(emit("self-detected-presented", {{"events", {self_detected_page_event(
                                                              "7c9e6679-7425-40de-944b-e07fc1f90ae7")}}}));
    const std::string replaced =
        history_when(host, id, [](const std::string& text) { return text.find("7c9e6679") != std::string::npos; });
    EXPECT_EQ(replaced.find("0F8FAD5B"), std::string::npos) << replaced;
    // The earlier answers are searched too, in case the refused list showed for a moment before it
    // was replaced.
    for (const auto& line : host.seen()) EXPECT_EQ(line.dump().find("0F8FAD5B"), std::string::npos);
    EXPECT_EQ(host.finish(), 0);
}

// The payload runs to the end of the URL, so it must be the last parameter. A missing marker or
// bad base64 gives null; text that is not JSON gives a discarded value instead of an exception.
json eew_window_payload(const json& line) {
    const std::string url = line.value("url", "");
    const std::string marker = "payload=";
    auto at = url.find(marker);
    if (at == std::string::npos) return nullptr;
    auto decoded = base64_decode_url_unpadded(url.substr(at + marker.size()));
    return decoded ? json::parse(*decoded, nullptr, false) : json(nullptr);
}

// A navigation of the window counts as showing a warning just like an opening. The action test
// comes first, since other lines, such as answers, lack the members read after it.
bool eew_window_shows(const json& line) {
    return line.contains("action") && line["window"] == "lightweight-eew" &&
           (line["action"] == "open" || line["action"] == "navigate");
}

TEST(AlertingHost, OfficialWarningsRaiseOneNoticeAndOneWindowPerRevision) {
    if (!inner_run()) {
        if (!on_path("dbus-run-session") || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "dbus-run-session or python3 missing";
        EXPECT_EQ(run_inside({"dbus-run-session", "--"}), 0);
        return;
    }
    TempDir home;
    const fs::path log = home.path() / "notify.log";
    const std::string server_script = std::string(QUORVEL_SOURCE_DIR) + "/tests/fakes/notification_server.py";
    Child server(std::vector<std::string>{"/usr/bin/python3", server_script, log.string()});
    if (!server.wait_for_line("ready", 30s)) GTEST_SKIP() << "the notification service did not start (python3-gi?)";
    write_file(home.path() / "config" / "com.quorvel.weather" / "lightweight-mode.v1.json", R"({"enabled":true})");

    IpcHostSession host(home.path(), {{"QUORVEL_HEADLESS_MONITOR", "1920x1040@1"}});
    host.send(call(1, "set_native_locale", {{"locale", "zh-CN"}}));
    ASSERT_EQ(answer(host, 1)["ok"], true) << host.standard_error();
    host.send(call(2, "save_app_preferences",
                   {{"preferences", {{"ui", {{"eewNotifications", {{"enabled", true}, {"sources", {"jma"}}}}}}}}}));
    ASSERT_EQ(answer(host, 2)["ok"], true) << host.standard_error();

    const std::int64_t now = utc_now_ms();
    json revision = {{"sourceEventId", "20261214235959"},
                     {"revision", 2},
                     {"messageType", "update"},
                     {"severity", "moderate"},
                     {"epicenter", "石川県能登地方"},
                     {"magnitude", 5.8},
                     {"latitude", 37.5},
                     {"longitude", 137.2},
                     {"depthKm", 10},
                     {"originAt", format_rfc3339_ms(now - 6'000)},
                     {"issuedAt", format_rfc3339_ms(now - 1'000)},
                     {"rawSourceLabel", "日本气象厅"},
                     {"id", "store-member"}};
    const json update = {{"source", "eew"}, {"data", {{"data", revision}, {"status", "ready"}}}};
    host.send(emit("map-feed-update", update));
    auto opened = host.wait_for(eew_window_shows, 30s);
    ASSERT_FALSE(opened.is_null()) << host.standard_error();
    EXPECT_EQ(opened["action"], "open");
    // The cue is for a new warning although the message is an update with revision 2, because this
    // host has not seen the event before.
    EXPECT_EQ(eew_window_payload(opened)["audioCue"], "eew-new");

    // Page events have no answer, so the cancellation sent after the repeat is the marker: once
    // its window shows, the repeat has been handled and the windows can be counted.
    host.send(emit("map-feed-update", update));
    json cancel = revision;
    cancel["revision"] = 3;
    cancel["messageType"] = "cancel";
    host.send(emit("map-feed-update", {{"source", "eew"}, {"data", {{"data", cancel}}}}));
    auto cancelled = host.wait_for(eew_window_shows, 30s);
    ASSERT_FALSE(cancelled.is_null()) << host.standard_error();
    EXPECT_EQ(eew_window_payload(cancelled)["audioCue"], "eew-cancel");
    const auto shows = std::count_if(host.seen().begin(), host.seen().end(), eew_window_shows);
    EXPECT_EQ(shows, 2) << "the repeated update opened nothing";

    // The notices are raised after the windows, on the notification queue.
    ASSERT_TRUE(server.wait_for_line("received", 30s));
    // The first wait removed its own line, so this one needs a second notice to have arrived. The
    // log is read after both.
    ASSERT_TRUE(server.wait_for_line("received", 30s));
    auto calls = log_lines(log);
    ASSERT_EQ(calls.size(), 2u) << "the repeated update raised no notice";
    EXPECT_EQ(json::parse(calls[0])["summary"], "雀维天气 · 日本气象厅");
    EXPECT_EQ(json::parse(calls[0])["body"], "石川県能登地方 · M5.8\n第 2 报");
    EXPECT_EQ(json::parse(calls[1])["body"], "石川県能登地方 · M5.8\n地震预警已取消 · 第 3 报");
    host.send(R"({"tray":"tray-quit"})");
    EXPECT_EQ(host.finish(), 0);
}

// A notification service that takes the calls and does not answer (the bus
// would wait 25 s for each): the warning's window, the main page's event and a
// plain command all go on meanwhile, and once the service answers, the notices
// come out in the order they were raised and the calls get their answers.
TEST(AlertingHost, ASilentNotificationServiceHoldsUpNoWindowEventOrCommand) {
    if (!inner_run()) {
        if (!on_path("dbus-run-session") || !fs::exists("/usr/bin/python3")) GTEST_SKIP() << "dbus-run-session or python3 missing";
        EXPECT_EQ(run_inside({"dbus-run-session", "--"}), 0);
        return;
    }
    TempDir home;
    const fs::path log = home.path() / "notify.log";
    const std::string server_script = std::string(QUORVEL_SOURCE_DIR) + "/tests/fakes/notification_server.py";
    // With --hold the service prints "received" for a call but keeps the reply back until SIGUSR1.
    Child server(std::vector<std::string>{"/usr/bin/python3", server_script, log.string(), "--hold"});
    if (!server.wait_for_line("ready", 30s)) GTEST_SKIP() << "the notification service did not start (python3-gi?)";
    write_file(home.path() / "config" / "com.quorvel.weather" / "lightweight-mode.v1.json", R"({"enabled":true})");

    IpcHostSession host(home.path(), {{"QUORVEL_HEADLESS_MONITOR", "1920x1040@1"}});
    Inbox inbox(host);
    host.send(call(1, "set_native_locale", {{"locale", "zh-CN"}}));
    ASSERT_EQ(answer(inbox, 1)["ok"], true) << host.standard_error();
    host.send(call(2, "save_app_preferences",
                   {{"preferences", {{"ui", {{"eewNotifications", {{"enabled", true}, {"sources", {"jma"}}}}}}}}}));
    ASSERT_EQ(answer(inbox, 2)["ok"], true) << host.standard_error();

    const std::int64_t now = utc_now_ms();
    auto notice = [now](const std::string& event) {
        return json{{"source", "jma"}, {"eventId", event}, {"revision", 1}, {"issuedAt", now},
                    {"status", "new"}, {"title", "緊急地震速報 " + event}, {"body", "石川県能登地方で地震"}};
    };
    host.send(call(10, "notify_eew", {{"notice", notice("first")}}));
    // The first notice must be at the service before the second is sent, so that the queue is
    // known to be blocked.
    ASSERT_TRUE(server.wait_for_line("received", 30s)) << host.standard_error();
    host.send(call(11, "notify_eew", {{"notice", notice("second")}}));

    json revision = {{"sourceEventId", "20261214235959"}, {"revision", 2}, {"messageType", "update"},
                     {"severity", "moderate"}, {"epicenter", "石川県能登地方"}, {"magnitude", 5.8},
                     {"latitude", 37.5}, {"longitude", 137.2}, {"depthKm", 10},
                     {"originAt", format_rfc3339_ms(now - 6'000)}, {"issuedAt", format_rfc3339_ms(now - 1'000)},
                     {"rawSourceLabel", "日本气象厅"}, {"id", "store-member"}};
    host.send(emit("map-feed-update", {{"source", "eew"}, {"data", {{"data", revision}, {"status", "ready"}}}}));
    auto opened = inbox.take(eew_window_shows, 30s);
    ASSERT_FALSE(opened.is_null()) << host.standard_error();

    // Leaving lightweight mode brings the main page back; its events and a plain
    // command go through as well.
    host.send(call(12, "exit_lightweight_mode", json::object()));
    EXPECT_EQ(answer(inbox, 12)["ok"], true);
    auto main_open = inbox.take(
        [](const json& line) { return line.value("window", "") == "main" && line.value("action", "") == "open"; },
        30s);
    ASSERT_FALSE(main_open.is_null()) << host.standard_error();
    host.send(call(13, "request_main_window_close", json::object()));
    auto event = inbox.take(
        [](const json& line) {
            return line.value("event", "") == "main-window-close-requested" && line.value("window", "") == "main";
        },
        30s);
    EXPECT_FALSE(event.is_null()) << host.standard_error();
    host.send(call(14, "get_runtime_info", json::object()));
    EXPECT_EQ(answer(inbox, 14)["ok"], true);

    // Nothing was answered yet: the first call still waits on the service.
    for (const auto& line : host.seen()) {
        // Looks through the lines without taking them. Had a reply slipped out earlier, the steps
        // above would not show that the host goes on during the wait.
        EXPECT_FALSE(line.contains("id") && (line["id"] == 10 || line["id"] == 11)) << line.dump();
    }
    server.signal(SIGUSR1);
    EXPECT_EQ(answer(inbox, 10)["value"], true) << host.standard_error();
    EXPECT_EQ(answer(inbox, 11)["value"], true) << host.standard_error();
    // The warning's notice came from a page event and has no answer to wait for. This one queues
    // behind it, so its answer shows that the log already holds that notice.
    host.send(call(15, "notify_eew", {{"notice", notice("third")}}));
    EXPECT_EQ(answer(inbox, 15)["value"], true) << host.standard_error();

    std::vector<std::string> summaries;
    for (const auto& line : log_lines(log)) summaries.push_back(json::parse(line)["summary"]);
    EXPECT_EQ(summaries, (std::vector<std::string>{"緊急地震速報 first", "緊急地震速報 second", "雀维天气 · 日本气象厅",
                                                   "緊急地震速報 third"}));
    host.send(R"({"tray":"tray-quit"})");
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace quorvel::test
