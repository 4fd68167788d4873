/*
 * Saves the value a variable had before its first change and writes it back when the object is
 * destroyed. Both changing methods save first and change afterwards; a variable that was not set
 * is saved as nullopt and is unset again at the end.
 */
#pragma once
// Sets or clears environment variables for one test and puts them back after.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace quorvel::test {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void clear(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        // Only the first save counts: after set("A", "1") and set("A", "2"), saving again would
        // bring back "1" instead of the value from before the test.
        if (saved_.contains(name)) return;
        const char* value = std::getenv(name.c_str());
        // Copied into a string, because a later setenv may invalidate the pointer getenv gave.
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quorvel::test
