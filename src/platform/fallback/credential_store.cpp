// Stand-in used only while src/platform/credential_store.cpp is absent from the
// tree (the build drops it as soon as the real implementation exists).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Keeps each secret as the whole content of its own file, with the service as the folder and the
// entry as the file name.
class FileCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& service, const std::string& entry) override {
        auto path = entry_path(service, entry);
        if (!path) return std::move(path).take_error();
        std::ifstream in(*path, std::ios::binary);
        // A file that cannot be opened is reported as a success without a value, so a missing
        // entry is no error to the caller.
        if (!in) return std::optional<std::string>{};
        return std::optional<std::string>{std::string(std::istreambuf_iterator<char>(in), {})};
    }
    Status write(const std::string& service, const std::string& entry, const std::string& secret) override {
        auto path = entry_path(service, entry);
        if (!path) return std::move(path).take_error();
        std::error_code error;
        fs::create_directories(path->parent_path(), error);
        ::chmod(path->parent_path().c_str(), 0700);
        // Mode 0600 applies only when the file is created; O_TRUNC drops the old secret, so a
        // shorter new one leaves no tail behind.
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return fail("cannot write the credential entry");
        bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
        ::close(fd);
        return written ? Status{} : fail("cannot write the credential entry");
    }
    Status remove(const std::string& service, const std::string& entry) override {
        auto path = entry_path(service, entry);
        if (!path) return std::move(path).take_error();
        std::error_code error;
        // fs::remove sets no error for a missing file, so deleting an absent entry succeeds.
        fs::remove(*path, error);
        return error ? fail("cannot delete the credential entry") : Status{};
    }
    Result<std::vector<std::string>> list(const std::string& service) override {
        // The entry "x" is a mere placeholder: only the parent of the resulting path, the
        // service's folder, is used.
        auto folder = entry_path(service, "x");
        if (!folder) return std::move(folder).take_error();
        std::vector<std::string> names;
        std::error_code error;
        // When the folder cannot be opened, for instance before the first write, the iterator
        // equals the end and the list comes back empty.
        for (const auto& item : fs::directory_iterator(folder->parent_path(), error))
            names.push_back(item.path().filename());
        return names;
    }

private:
    static Result<fs::path> entry_path(const std::string& service, const std::string& entry) {
        auto data = known_folders().local_data();
        if (!data) return std::move(data).take_error();
        // Service "a" with entry "b" gives credentials/a/b below the local data folder.
        return *data / "credentials" / service / entry;
    }
};

}  // namespace

CredentialStore& credential_store() {
    static FileCredentialStore store;
    return store;
}

}  // namespace quorvel::platform
