// One running instance per profile: the second start hands over and ends.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/single_instance.hpp"
#include "test_support.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, TheSecondStartHandsItsArgumentsToTheFirst) {
    test::TempDir home;
    auto socket = instance_socket_path(home.path(), home.path() / "config/com.quorvel.weather");
    std::promise<HandOver> received;
    // The promise can be set once; a second hand-over would make set_value throw.
    auto first = SingleInstance::acquire(socket, {}, [&](HandOver hand_over) { received.set_value(hand_over); });
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)->role(), SingleInstance::Role::primary);

    // The callback given here must never run, since this start finds the first one and becomes the
    // secondary.
    auto second = SingleInstance::acquire(socket, {{"--x", "地震"}, "/work"}, [](HandOver) { FAIL(); });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)->role(), SingleInstance::Role::secondary);
    auto future = received.get_future();
    // The hand-over is acknowledged before it is handled, so acquire may return before the
    // callback has run.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto hand_over = future.get();
    EXPECT_EQ(hand_over.arguments, (std::vector<std::string>{"--x", "地震"}));
    EXPECT_EQ(hand_over.working_folder, "/work");

    // Once the first ends, the next start is the running instance again.
    first->reset();
    // second is still alive here, so a secondary does not keep the socket occupied.
    auto third = SingleInstance::acquire(socket, {}, nullptr);
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)->role(), SingleInstance::Role::primary);
}

TEST(SingleInstance, ProfilesWithOtherConfigurationFoldersDoNotMeet) {
    test::TempDir home;
    auto a = instance_socket_path(home.path(), "/home/a/.config/com.quorvel.weather");
    // The socket path is derived from the configuration folder as well as the home folder, and a
    // trailing slash makes no difference.
    auto b = instance_socket_path(home.path(), "/home/b/.config/com.quorvel.weather");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, instance_socket_path(home.path(), "/home/a/.config/com.quorvel.weather/"));
    auto first = SingleInstance::acquire(a, {}, nullptr);
    auto second = SingleInstance::acquire(b, {}, nullptr);
    ASSERT_TRUE(first && second);
    // Both are held at the same time, and each is the primary of its own socket.
    EXPECT_EQ((*second)->role(), SingleInstance::Role::primary);
}

TEST(SingleInstance, IgnoresOversizedAndMalformedMessages) {
    test::TempDir home;
    auto socket = instance_socket_path(home.path(), "/p");
    // Atomic because the callback may run on another thread than the test.
    std::atomic<int> handed_over{0};
    auto first = SingleInstance::acquire(socket, {}, [&](HandOver) { ++handed_over; });
    ASSERT_TRUE(first);
    // Writes raw bytes to the socket, past the encoding that acquire does, so that messages no
    // regular start would send can be tried.
    auto send_raw = [&](const std::string& bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and one byte is left out of the copy, so the path stays
        // terminated.
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // send may take just a part, hence the loop. The listener may close early on an
            // oversized message; MSG_NOSIGNAL then gives an error in place of a SIGPIPE that would
            // end the test process.
            ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += static_cast<std::size_t>(wrote);
        }
        ::shutdown(fd, SHUT_WR);
        // Waits until the listener replies or closes, so the messages are dealt with one after the
        // other.
        char ignored;
        (void)::recv(fd, &ignored, 1, 0);
        ::close(fd);
    };
    // One byte more than the limit.
    send_raw(std::string(kMaxHandOverBytes + 1, ' '));
    // Valid JSON, but the arguments are not a list.
    send_raw("{\"arguments\": 5}");
    send_raw("not json");
    // The listener still serves a proper hand-over afterwards.
    auto second = SingleInstance::acquire(socket, {{"ok"}, ""}, nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)->role(), SingleInstance::Role::secondary);
    // The hand-over is acknowledged before it is handled.
    for (int i = 0; i < 500 && handed_over.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One hand-over in all: the three raw messages never reached the callback.
    EXPECT_EQ(handed_over.load(), 1);
}

TEST(SingleInstance, HandOverMessagesRoundTrip) {
    auto decoded = decode_hand_over(encode_hand_over({{"a", "b c"}, "/w"}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->arguments, (std::vector<std::string>{"a", "b c"}));
    // Members of the wrong type are refused, while missing ones are accepted, as the empty object
    // shows.
    EXPECT_FALSE(decode_hand_over("{\"arguments\":[1]}"));
    EXPECT_TRUE(decode_hand_over("{}"));
}

TEST(SingleInstance, FallsBackToAPrivateFolderWithoutRuntimeDirectory) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before unsetenv, which may invalidate the pointer that getenv returned.
    std::string previous = saved ? saved : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    auto folder = runtime_folder();
    // Put back before the assertions, as a failing ASSERT leaves the function and later tests
    // would run without the variable.
    if (saved) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, fs::path("/tmp/quorvel-" + std::to_string(::getuid())));
    // Exactly the owner's read, write and search rights, with none for group or others.
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace quorvel::platform
