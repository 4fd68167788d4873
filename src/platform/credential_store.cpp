/*
 * Stores secrets as one file per entry, in one folder per service under a common root, and offers
 * an in-memory counterpart with injectable failures. The file operations first turn service and
 * entry into a path, which validates the names before the entry is touched. Writing also makes the
 * folders private and replaces the file under a process-wide lock. Absence is not an error: a
 * missing entry reads as an empty optional and is removed successfully, and a missing service
 * folder lists as empty.
 */
#include "platform/unique_fd.hpp"
#include "platform/credential_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/file_replace.hpp"
#include "platform/known_folders.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// In bytes. The temporary name adds a leading "." and ".tmp", so it reaches at most 133, below the
// usual Linux limit of 255 for a file name.
constexpr std::size_t kMaxNameLength = 128;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kEntryMode = 0600;

// Explicit ranges keep the answer independent of the locale. Without "/" in the set, a name is a
// single path component.
bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Makes `folder` a private directory: created with 0700, or tightened to it when
// it exists with more rights. A symbolic link is not followed.
Status ensure_private_folder(const fs::path& folder) {
    // Creating first and examining only on EEXIST leaves no gap between a check and the creation.
    if (::mkdir(folder.c_str(), kFolderMode) == 0) return {};
    if (errno != EEXIST) return fail(fmt::format("cannot create {}: {}", folder.string(), os_error_text(errno)));
    struct stat info {};
    // lstat reports a link as a link, so the folder test below refuses it even when its target is
    // a folder.
    if (::lstat(folder.c_str(), &info) != 0)
        return fail(fmt::format("cannot examine {}: {}", folder.string(), os_error_text(errno)));
    if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a folder", folder.string()));
    // The mask includes the set-id and sticky bits, so 0755 and 02700 are both reset to 0700.
    if ((info.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0)
        return fail(fmt::format("cannot restrict {}: {}", folder.string(), os_error_text(errno)));
    return {};
}

Result<std::string> read_small_file(int fd, const std::string& label) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(fmt::format("cannot read credential {}: {}", label, os_error_text(errno)));
    // Tested on the open descriptor, so the answer concerns the very file that is read next.
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("credential {} is not a regular file", label));
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before it delivered data; try again.
            if (errno == EINTR) continue;
            return fail(fmt::format("cannot read credential {}: {}", label, os_error_text(errno)));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Checked after each block, so memory use stays within the limit plus one buffer. A secret
        // of exactly the limit passes.
        if (bytes.size() > kMaxCredentialSecretBytes)
            return fail(fmt::format("credential {} is larger than {} bytes", label, kMaxCredentialSecretBytes));
    }
    return bytes;
}

// Serialises writers of the file store: each entry is written through one
// temporary name, which two threads must not share at once.
std::mutex& write_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool is_valid_credential_name(const std::string& name) {
    // The empty test must precede front(). Refusing a leading "." rules out "." and "..":
    // "api.key-1" is valid, ".api" is not.
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), is_name_character);
}

Result<fs::path> default_credential_root() {
    auto data = known_folders().local_data();
    if (!data) return data;
    return *data / "credentials";
}

CredentialStore& credential_store() {
    // Never destroyed: command threads may still read a secret while exit tears down statics.
    static FileCredentialStore* store = new FileCredentialStore(default_credential_root);
    return *store;
}

// The root source is kept, not called; service_folder asks it again for each operation, so a
// failure to locate the root surfaces as that operation's error.
FileCredentialStore::FileCredentialStore(RootSource root) : root_(std::move(root)) {}

Result<fs::path> FileCredentialStore::service_folder(const std::string& service) const {
    if (!is_valid_credential_name(service)) return fail(fmt::format("invalid credential service name \"{}\"", service));
    auto root = root_();
    if (!root) return fail("cannot locate the credential store: " + root.error());
    return *root / service;
}

Result<fs::path> FileCredentialStore::entry_path(const std::string& service, const std::string& entry) const {
    if (!is_valid_credential_name(entry)) return fail(fmt::format("invalid credential entry name \"{}\"", entry));
    auto folder = service_folder(service);
    if (!folder) return folder;
    return *folder / entry;
}

// Checks only that the names are valid and the root can be located; an entry that does not exist
// still gives success.
Status FileCredentialStore::open(const std::string& service, const std::string& entry) {
    auto path = entry_path(service, entry);
    if (!path) return std::move(path).take_error();
    return {};
}

Result<std::optional<std::string>> FileCredentialStore::read(const std::string& service, const std::string& entry) {
    auto path = entry_path(service, entry);
    if (!path) return std::move(path).take_error();
    std::string label = service + "/" + entry;
    // With O_NOFOLLOW a symbolic link as the entry fails to open and is reported as an error.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Missing gives an empty optional, while an existing empty file gives an optional holding
        // an empty string.
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(fmt::format("cannot read credential {}: {}", label, os_error_text(errno)));
    }
    auto bytes = read_small_file(fd.get(), label);
    if (!bytes) return std::move(bytes).take_error();
    return std::optional<std::string>{std::move(bytes).value()};
}

Status FileCredentialStore::write(const std::string& service, const std::string& entry, const std::string& secret) {
    // The same limit as in read_small_file, so a secret accepted here is not refused for its size
    // when read back.
    if (secret.size() > kMaxCredentialSecretBytes)
        return fail(fmt::format("credential secrets are limited to {} bytes", kMaxCredentialSecretBytes));
    auto path = entry_path(service, entry);
    if (!path) return std::move(path).take_error();
    const fs::path service_dir = path->parent_path();
    const fs::path root = service_dir.parent_path();
    std::error_code error;
    // Folders above the root get default rights. The root and then the service folder are made
    // private, in that order because mkdir creates one level only.
    fs::create_directories(root.parent_path(), error);
    if (error) return fail(fmt::format("cannot create {}: {}", root.parent_path().string(), error.message()));
    if (auto made = ensure_private_folder(root); !made) return made;
    if (auto made = ensure_private_folder(service_dir); !made) return made;

    std::lock_guard lock(write_mutex());
    // A leading "." keeps the temporary name apart from every valid entry name.
    const fs::path temporary = service_dir / ("." + entry + ".tmp");
    ::unlink(temporary.c_str());  // a stale one from a crash may have other rights
    auto written = write_file_atomically(*path, temporary, secret, kEntryMode);
    if (!written) return fail(fmt::format("cannot write credential {}/{}: {}", service, entry, written.error()));
    return {};
}

Status FileCredentialStore::remove(const std::string& service, const std::string& entry) {
    auto path = entry_path(service, entry);
    if (!path) return std::move(path).take_error();
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return fail(fmt::format("cannot delete credential {}/{}: {}", service, entry, os_error_text(errno)));
    return {};
}

Result<std::vector<std::string>> FileCredentialStore::list(const std::string& service) {
    auto folder = service_folder(service);
    if (!folder) return std::move(folder).take_error();
    // unique_ptr does not call closedir on a null pointer, so a failed opendir needs no cleanup.
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder->c_str()), ::closedir);
    if (!directory) {
        if (errno == ENOENT) return std::vector<std::string>{};
        return fail(fmt::format("cannot list credentials of {}: {}", service, os_error_text(errno)));
    }
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(directory.get())) {
        std::string name = item->d_name;
        // Also drops ".", ".." and leftover temporary files, which all begin with a dot.
        if (!is_valid_credential_name(name)) continue;
        struct stat info {};
        // Links and folders are left out, as is an entry that vanished since readdir.
        if (::fstatat(::dirfd(directory.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            names.push_back(std::move(name));
    }
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

// --- in memory ---

std::optional<std::string> MemoryCredentialStore::injected(Operation operation) {
    // Counted before the failure lookup, so calls that fail by injection count too. The caller
    // must already hold mutex_.
    ++calls_[operation];
    auto found = failures_.find(operation);
    if (found == failures_.end()) return std::nullopt;
    return found->second;
}

Status MemoryCredentialStore::open(const std::string& service, const std::string& entry) {
    std::lock_guard lock(mutex_);
    if (auto error = injected(Operation::open)) return fail(*error);
    if (!is_valid_credential_name(service) || !is_valid_credential_name(entry)) return fail("invalid credential name");
    return {};
}

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& service, const std::string& entry) {
    std::lock_guard lock(mutex_);
    if (auto error = injected(Operation::read)) return fail(*error);
    auto found = entries_.find({service, entry});
    if (found == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
}

Status MemoryCredentialStore::write(const std::string& service, const std::string& entry, const std::string& secret) {
    std::lock_guard lock(mutex_);
    // An injected failure returns before the map changes, so the earlier secret stays.
    if (auto error = injected(Operation::write)) return fail(*error);
    entries_[{service, entry}] = secret;
    return {};
}

Status MemoryCredentialStore::remove(const std::string& service, const std::string& entry) {
    std::lock_guard lock(mutex_);
    if (auto error = injected(Operation::remove)) return fail(*error);
    // Erasing an absent key does nothing, matching the file store's success on a missing file.
    entries_.erase({service, entry});
    return {};
}

Result<std::vector<std::string>> MemoryCredentialStore::list(const std::string& service) {
    std::lock_guard lock(mutex_);
    if (auto error = injected(Operation::list)) return fail(*error);
    std::vector<std::string> names;
    for (const auto& [key, _] : entries_)
        if (key.first == service) names.push_back(key.second);
    return names;
}

// The error stays in force for later calls of that operation until it is replaced, or cleared with
// nullopt.
void MemoryCredentialStore::fail_on(Operation operation, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (error) {
        failures_[operation] = std::move(*error);
    } else {
        failures_.erase(operation);
    }
}

// Bypasses injected(), so it neither counts as a read nor fails on request; put does the same for
// writing.
std::optional<std::string> MemoryCredentialStore::peek(const std::string& service, const std::string& entry) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find({service, entry});
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void MemoryCredentialStore::put(const std::string& service, const std::string& entry, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[{service, entry}] = std::move(secret);
}

int MemoryCredentialStore::calls(Operation operation) const {
    std::lock_guard lock(mutex_);
    auto found = calls_.find(operation);
    // An operation not yet called has no map entry and reports 0.
    return found == calls_.end() ? 0 : found->second;
}

}  // namespace quorvel::platform
