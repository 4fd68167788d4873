#pragma once
// Secrets of the program (the preferences master key, the account token, the
// DMDATA key) kept apart from ordinary files. On Linux: one file per entry,
// mode 0600, in a folder of its own (mode 0700).

#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvel::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The entry's bytes; none when the entry does not exist; an error for every other failure.
    virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& entry) = 0;
    virtual Status write(const std::string& service, const std::string& entry, const std::string& secret) = 0;
    // Deleting a missing entry succeeds.
    virtual Status remove(const std::string& service, const std::string& entry) = 0;
    virtual Result<std::vector<std::string>> list(const std::string& service) = 0;
};

// The process-wide store.
CredentialStore& credential_store();

}  // namespace quorvel::platform
