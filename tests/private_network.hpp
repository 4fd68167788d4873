#pragma once
// A test that needs a network of its own (mDNS on the loopback, made-up home
// network addresses) runs again inside `unshare -rn`: a user and network
// namespace where nothing leaves the machine.
//
//   if (!test::in_private_network()) {
//       if (!test::private_network_available()) GTEST_SKIP() << "...";
//       EXPECT_EQ(test::run_again_in_private_network(), 0);
//       return;
//   }
//   ASSERT_TRUE(test::prepare_private_loopback({"192.168.1.20"}));

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::test {

inline constexpr const char* kPrivateNetworkRun = "QUORVEL_PRIVATE_NETWORK_RUN";

inline int private_network_shell(const std::string& command) {
    return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\"; " + command).c_str());
}

// True in the run that `run_again_in_private_network` started.
inline bool in_private_network() { return std::getenv(kPrivateNetworkRun) != nullptr; }

inline bool private_network_available() {
    return private_network_shell("unshare -rn true 2>/dev/null") == 0 &&
           private_network_shell("command -v ip >/dev/null") == 0;
}

// Runs the calling test again inside `unshare -rn`; answers its exit status.
inline int run_again_in_private_network() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return private_network_shell(std::string(kPrivateNetworkRun) + "=1 unshare -rn " + self + " --gtest_filter=" +
                                 info->test_suite_name() + "." + info->name() + " >&2");
}

// Loopback up and able to multicast, with `addresses` on it.
inline bool prepare_private_loopback(const std::vector<std::string>& addresses) {
    std::string script = "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo";
    for (const auto& address : addresses) script += " && ip addr add " + address + "/32 dev lo";
    return private_network_shell(script) == 0;
}

}  // namespace quorvel::test
