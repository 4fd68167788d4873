#include "fakes/silent_name_server.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_support.hpp"

namespace quorvel::test {
namespace {

constexpr const char* kInside = "QUORVEL_SILENT_NAME_SERVER_INSIDE";

}  // namespace

bool run_with_silent_name_server() {
    if (std::getenv(kInside)) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    TempDir folder;
    const auto resolv = folder.path() / "resolv.conf";
    const auto hosts = folder.path() / "hosts";
    write_file(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    write_file(hosts, "127.0.0.1 localhost\n");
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

}  // namespace quorvel::test
