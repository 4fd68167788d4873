// Connecting gives up at once when asked, also while the name is still being
// looked up: a station worker asked to stop must not wait out a name server that
// does not answer. The look-up runs in a private network namespace whose only
// name server is a socket here that reads queries and never answers.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <string>

#include "fakes/silent_name_server.hpp"
#include "platform/tcp_connection.hpp"
#include "platform/unique_fd.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

TEST(TcpConnect, AbandonEndsALookUpTheNameServerNeverAnswers) {
    if (!test::run_with_silent_name_server()) return;
    UniqueFd server = test::silent_name_server();
    ASSERT_TRUE(server.valid());
    std::atomic<bool> abandon{false};
    TcpConnectLimits limits;
    limits.abandon = [&abandon] { return abandon.load(); };
    auto connecting = std::async(std::launch::async, [&] { return connect_tcp("station.unanswered.test:18000", limits); });
    ASSERT_TRUE(test::query_arrives(server, 30s)) << "the look-up never reached the name server";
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
