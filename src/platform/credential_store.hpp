#pragma once
// Secrets of the program (the preferences master key, the account token, the
// DMDATA key) kept apart from ordinary files. On Linux: one file per entry,
// mode 0600, in a folder of its own (mode 0700).

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvel::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Checks that the entry can be reached (a valid name, a store that can be
    // located) without reading or creating anything.
    virtual Status open(const std::string& service, const std::string& entry) = 0;
    // The entry's bytes; none when the entry does not exist; an error for every other failure.
    virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& entry) = 0;
    virtual Status write(const std::string& service, const std::string& entry, const std::string& secret) = 0;
    // Deleting a missing entry succeeds.
    virtual Status remove(const std::string& service, const std::string& entry) = 0;
    virtual Result<std::vector<std::string>> list(const std::string& service) = 0;
};

// The process-wide store.
CredentialStore& credential_store();

// Service and entry names: 1 to 128 characters of A-Z a-z 0-9 "." "_" "-", not
// starting with "." (so "." and ".." are refused and names can never leave the
// store's folder).
bool is_valid_credential_name(const std::string& name);
inline constexpr std::size_t kMaxCredentialSecretBytes = 64 * 1024;

// The file-backed store: <root>/<service>/<entry>. Folders are created with mode
// 0700 (and tightened to it when found looser), entries with mode 0600 and
// replaced atomically.
class FileCredentialStore final : public CredentialStore {
public:
    using RootSource = std::function<Result<std::filesystem::path>()>;
    // `root` is asked on every call, so the store follows the environment.
    explicit FileCredentialStore(RootSource root);

    Status open(const std::string& service, const std::string& entry) override;
    Result<std::optional<std::string>> read(const std::string& service, const std::string& entry) override;
    Status write(const std::string& service, const std::string& entry, const std::string& secret) override;
    Status remove(const std::string& service, const std::string& entry) override;
    Result<std::vector<std::string>> list(const std::string& service) override;

private:
    Result<std::filesystem::path> entry_path(const std::string& service, const std::string& entry) const;
    Result<std::filesystem::path> service_folder(const std::string& service) const;

    RootSource root_;
};

// <local data>/credentials, read from the environment on every call.
Result<std::filesystem::path> default_credential_root();

// A store in memory for tests. Each operation can be made to fail with a given text.
class MemoryCredentialStore final : public CredentialStore {
public:
    enum class Operation { open, read, write, remove, list };

    Status open(const std::string& service, const std::string& entry) override;
    Result<std::optional<std::string>> read(const std::string& service, const std::string& entry) override;
    Status write(const std::string& service, const std::string& entry, const std::string& secret) override;
    Status remove(const std::string& service, const std::string& entry) override;
    Result<std::vector<std::string>> list(const std::string& service) override;

    // Every later call of `operation` fails with `error` until cleared with none.
    void fail_on(Operation operation, std::optional<std::string> error);
    // The stored bytes, bypassing failure injection.
    std::optional<std::string> peek(const std::string& service, const std::string& entry) const;
    void put(const std::string& service, const std::string& entry, std::string secret);
    // Calls made so far, per operation.
    int calls(Operation operation) const;

private:
    std::optional<std::string> injected(Operation operation);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::map<Operation, std::string> failures_;
    std::map<Operation, int> calls_;
};

}  // namespace quorvel::platform
