// Connecting gives up at once when asked, also while the name is still being
// looked up: a station worker asked to stop must not wait out a name server that
// does not answer. The look-up runs in a private network namespace whose only
// name server is a socket here that reads queries and never answers.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/tcp_connection.hpp"
#include "platform/unique_fd.hpp"
#include "test_support.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInside = "QUORVEL_TCP_TEST_INSIDE";

// Runs the current test again inside a private network namespace whose
// resolver configuration names 127.0.0.1 with long time-outs. True inside.
bool run_with_silent_name_server() {
    if (std::getenv(kInside)) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    test::TempDir folder;
    const auto resolv = folder.path() / "resolv.conf";
    const auto hosts = folder.path() / "hosts";
    test::write_file(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    test::write_file(hosts, "127.0.0.1 localhost\n");
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find the test program";
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kInside, "1", 1);
        const std::string script =
            "ip link set lo up && mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/hosts && "
            "exec \"$3\" --gtest_filter=\"$4\"";
        ::execlp("unshare", "unshare", "-rnm", "sh", "-c", script.c_str(), "sh", resolv.c_str(), hosts.c_str(), self,
                 filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed inside its private network namespace (its output is above)";
    return false;
}

// A name server on 127.0.0.1:53 that takes queries and never answers.
UniqueFd silent_name_server() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return UniqueFd(-1);
    }
    return fd;
}

bool query_arrives(const UniqueFd& server, std::chrono::milliseconds timeout) {
    pollfd watch{server.get(), POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(timeout.count())) == 1;
}

TEST(TcpConnect, AbandonEndsALookUpTheNameServerNeverAnswers) {
    if (!run_with_silent_name_server()) return;
    UniqueFd server = silent_name_server();
    ASSERT_TRUE(server.valid());
    std::atomic<bool> abandon{false};
    TcpConnectLimits limits;
    limits.abandon = [&abandon] { return abandon.load(); };
    auto connecting = std::async(std::launch::async, [&] { return connect_tcp("station.unanswered.test:18000", limits); });
    ASSERT_TRUE(query_arrives(server, 30s)) << "the look-up never reached the name server";
    abandon = true;
    auto connected = connecting.get();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "") << "an abandoned connect ends silently";
}

// A listener whose queue is full: the system drops further connection requests,
// so a connect to it waits until its limit.
struct FullListener {
    FullListener() {
        listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener.get(), 0) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        queued = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(queued.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) port = 0;
    }
    UniqueFd listener;
    UniqueFd queued;
    int port = 0;
};

TEST(TcpConnect, AbandonIsAskedWhileAConnectTryWaits) {
    FullListener full;
    ASSERT_NE(full.port, 0);
    TcpConnectLimits limits;
    limits.per_address = 600s;
    limits.budget = 600s;
    // Only a connect that keeps asking while it waits sees the answer turn.
    std::atomic<int> asked{0};
    limits.abandon = [&asked] { return ++asked >= 5; };
    auto connected = connect_tcp("127.0.0.1:" + std::to_string(full.port), limits);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "");
}

}  // namespace
}  // namespace quorvel::platform
