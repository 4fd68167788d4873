/*
 * Keeps one running instance per socket path and passes a later start's arguments to it. `acquire`
 * tries a file lock: the winner becomes primary, binds a Unix socket and serves it on a thread,
 * while a loser connects, sends its hand-over as JSON, closes its sending side and waits for one
 * byte in answer. The lock, not the socket file, decides who is primary, so a socket file left by
 * a crash does no harm. The primary's destructor wakes and joins the thread before it gives up the
 * socket and the lock.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "support/json_read.hpp"
#include "platform/unique_fd.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Bounds a single wait for readiness, not a whole transfer.
constexpr int kIoTimeoutMs = 2000;
// A secondary start retries while the primary has its lock but is not listening yet.
constexpr auto kConnectPatience = std::chrono::seconds(5);

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// False when the path and its closing zero do not fit: `sun_path` has 108 bytes on Linux, so 107
// is the longest length accepted.
bool fill_address(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Waits until `fd` is ready for `events`; false on time-out or error.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return false;
        // The call may take only part of the bytes, and the loop sends the rest. Without the flag,
        // a peer that has gone would raise SIGPIPE, which ends the process by default.
        ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (wrote < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// Reads until the peer closes its sending side; none past the limit or on time-out.
std::optional<std::string> read_until_end(int fd, std::size_t limit) {
    std::string data;
    char buffer[4096];
    for (;;) {
        if (!wait_for(fd, POLLIN, kIoTimeoutMs)) return std::nullopt;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (got == 0) return data;
        // Tested before the append, so exactly `limit` bytes still pass. With a limit of 10000,
        // reads of 4096, 4096 and 1808 are kept, and one byte more gives none.
        if (data.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

Status send_to_primary(const fs::path& socket_path, const HandOver& hand_over) {
    sockaddr_un address{};
    if (!fill_address(socket_path, address)) return fail("socket path too long: " + socket_path.string());
    auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        // Each attempt gets a new socket, as one whose connect failed is not portably reusable.
        // Attempts are 50 ms apart for about five seconds; once connected, a failure is final.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return fail(system_error("cannot create a socket"));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (!send_all(fd.get(), encode_hand_over(hand_over))) {
                return fail("cannot hand over to the running instance");
            }
            ::shutdown(fd.get(), SHUT_WR);
            // The primary reads up to the end of the stream, so the sending side must be shut down
            // before this wait, or each side would wait for the other.
            char acknowledgement = 0;
            if (!wait_for(fd.get(), POLLIN, kIoTimeoutMs) || ::recv(fd.get(), &acknowledgement, 1, 0) != 1) {
                return fail("the running instance did not answer");
            }
            return {};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(system_error("cannot reach the running instance"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

Result<fs::path> runtime_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::error_code error;
        fs::create_directories(runtime, error);
        if (!error || fs::is_directory(runtime, error)) return fs::path(runtime);
    }
    fs::path folder = "/tmp/quorvel-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(system_error("cannot create " + folder.string()));
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(system_error("cannot inspect " + folder.string()));
    // An existing folder was accepted above, so it is checked here. `lstat` does not follow a
    // link, so a link fails the folder test. Any right for group or others is refused: 0755 & 077
    // leaves 055, while 0700 & 077 leaves 0.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        return fail(folder.string() + " is not a private folder of this user");
    }
    return folder;
}

// Different spellings of one path give one name: "/a/b/../c/" and "/a/c" both become "/a/c" before
// hashing. Links are not resolved, and a relative path is not made absolute.
fs::path instance_socket_path(const fs::path& folder, const fs::path& configuration) {
    // FNV-1a: a stable, short name per profile (not a security boundary).
    std::string text = configuration.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // The name takes 20 fixed characters, 16 hex digits and 5 for the suffix, 41 in all, so it
    // fits with its closing zero.
    char name[64];
    std::snprintf(name, sizeof name, "com.quorvel.weather-%016llx.sock", static_cast<unsigned long long>(hash));
    return folder / name;
}

std::string encode_hand_over(const HandOver& hand_over) {
    nlohmann::json message = {{"arguments", hand_over.arguments}, {"workingFolder", hand_over.working_folder}};
    // Arguments may hold bytes that are not valid UTF-8, on which `dump` would throw by default;
    // here they are replaced, so such an argument arrives altered.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing field keeps its default. A wrong type in `arguments` fails the whole message, while a
// `workingFolder` that is not a text is passed over.
Result<HandOver> decode_hand_over(std::string_view text) {
    auto parsed = json_read::parse_strict(text);
    if (!parsed) return std::move(parsed).take_error();
    const auto& message = *parsed;
    if (!message.is_object()) return fail("a hand-over must be a JSON object");
    HandOver hand_over;
    if (auto arguments = message.find("arguments"); arguments != message.end()) {
        if (!arguments->is_array()) return fail("arguments must be a list of texts");
        for (const auto& argument : *arguments) {
            if (!argument.is_string()) return fail("arguments must be a list of texts");
            hand_over.arguments.push_back(argument.get<std::string>());
        }
    }
    if (auto folder = message.find("workingFolder"); folder != message.end() && folder->is_string()) {
        hand_over.working_folder = folder->get<std::string>();
    }
    return hand_over;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& socket_path, const HandOver& hand_over,
                                                                HandOverHandler on_hand_over) {
    sockaddr_un address{};
    if (!fill_address(socket_path, address)) return fail("socket path too long: " + socket_path.string());

    auto lock_path = socket_path;
    lock_path.replace_extension(".lock");
    // The lock belongs to the open file, so a child program that inherited the descriptor could
    // keep it held after this process ended; close-on-exec prevents that.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return fail(system_error("cannot open " + lock_path.string()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(system_error("cannot lock " + lock_path.string()));
        auto sent = send_to_primary(socket_path, hand_over);
        if (!sent) return std::move(sent).take_error();
        return std::unique_ptr<SingleInstance>(new SingleInstance(Role::secondary, socket_path));
    }

    // The lock is ours: a socket file left there belongs to an instance that died.
    ::unlink(socket_path.c_str());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return fail(system_error("cannot create a socket"));
    // The mask makes `bind` create the socket file without rights for group or others. It applies
    // to the whole process, so it is put back right after.
    mode_t previous = ::umask(077);
    int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0) return fail(system_error("cannot listen on " + socket_path.string()));
    if (::listen(listener.get(), 8) != 0) return fail(system_error("cannot listen on " + socket_path.string()));

    std::unique_ptr<SingleInstance> instance(new SingleInstance(Role::primary, socket_path));
    if (::pipe2(instance->wake_fds_, O_CLOEXEC) != 0) return fail(system_error("cannot create a pipe"));
    // The instance owns the descriptors from here, and its destructor closes them. Every field the
    // listener reads must be set before the thread starts.
    instance->lock_fd_ = lock.release();
    instance->listen_fd_ = listener.release();
    instance->on_hand_over_ = std::move(on_hand_over);
    instance->listener_ = std::thread([raw = instance.get()] { raw->listen_loop(); });
    return instance;
}

void SingleInstance::listen_loop() {
    for (;;) {
        pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        int ready = ::poll(entries, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Anything on the wake pipe ends the loop, even when a client is waiting as well.
        if (entries[1].revents != 0) return;
        if (entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve_client(client);
        ::close(client);
    }
}

// A peer of another user, or a message that is too long, too slow or malformed, gets no answer,
// which the sender reports as an error. The answer goes out before the handler runs, so it
// confirms receipt, not completion, and a slow handler does not use up the sender's time-out. The
// handler runs on the listener's thread and holds up further clients.
void SingleInstance::serve_client(int client) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return;
    auto message = read_until_end(client, kMaxHandOverBytes);
    if (!message) return;
    auto hand_over = decode_hand_over(*message);
    if (!hand_over) return;
    const char acknowledgement = 1;
    send_all(client, std::string_view(&acknowledgement, 1));
    if (on_hand_over_) on_hand_over_(std::move(hand_over).value());
}

// The thread is joined first because it uses the descriptors, so the hand-over handler must not
// destroy the instance from that thread. The lock goes last: released earlier, it would let a new
// primary bind its socket file, which the `unlink` here would then remove.
SingleInstance::~SingleInstance() {
    if (listener_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] auto wrote = ::write(wake_fds_[1], &stop, 1);
        listener_.join();
    }
    if (listen_fd_ >= 0) {
        ::unlink(socket_path_.c_str());
        ::close(listen_fd_);
    }
    for (int fd : wake_fds_) {
        if (fd >= 0) ::close(fd);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace quorvel::platform
