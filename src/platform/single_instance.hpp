#pragma once
// One running instance per user profile. The first start owns a lock file and
// listens on a Unix-domain socket beside it; a later start finds the lock taken,
// hands its arguments and working folder over through the socket and ends.
//
// The socket lives in $XDG_RUNTIME_DIR, or else in a folder of this user under
// /tmp (mode 0700). Its name carries a hash of the configuration folder, so two
// profiles (for example tests with their own HOME) never meet. Only a peer of the
// same user is heard.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/result.hpp"

namespace quorvel::platform {

struct HandOver {
    std::vector<std::string> arguments;
    std::string working_folder;
};

// Largest hand-over message accepted; a longer one is dropped.
inline constexpr std::size_t kMaxHandOverBytes = 64 * 1024;

// The folder for the socket and lock: $XDG_RUNTIME_DIR when set to an absolute
// path, else /tmp/quorvel-<uid> (created 0700, refused when another user owns it).
Result<std::filesystem::path> runtime_folder();

// The socket path for a profile whose configuration folder is `configuration`.
std::filesystem::path instance_socket_path(const std::filesystem::path& folder,
                                           const std::filesystem::path& configuration);

class SingleInstance {
public:
    using HandOverHandler = std::function<void(HandOver)>;

    enum class Role { primary, secondary };

    // Takes the instance for `socket_path`. As primary, `on_hand_over` runs on a
    // listener thread for each later start. As secondary, `hand_over` was sent to
    // the primary, which acknowledged it.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket_path,
                                                           const HandOver& hand_over, HandOverHandler on_hand_over);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }

private:
    SingleInstance(Role role, std::filesystem::path socket_path) : role_(role), socket_path_(std::move(socket_path)) {}
    void listen_loop();
    void serve_client(int client);

    Role role_;
    std::filesystem::path socket_path_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    HandOverHandler on_hand_over_;
    std::thread listener_;
};

// Encodes and decodes the hand-over message (one JSON object).
std::string encode_hand_over(const HandOver& hand_over);
Result<HandOver> decode_hand_over(std::string_view text);

}  // namespace quorvel::platform
