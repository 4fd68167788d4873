#pragma once
// Starting the program when the user logs in. On Linux: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/com.quorvel.weather.desktop, whose Exec line runs the
// program's own executable.

#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace quorvel::platform {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Whether the program is registered to start at log-on.
    virtual Result<bool> is_enabled() = 0;
    // Registers (true) or removes the registration (false).
    virtual Status set_enabled(bool enabled) = 0;
};

class XdgAutostart final : public Autostart {
public:
    // `executable`: what the entry starts; by default the running executable.
    explicit XdgAutostart(std::filesystem::path executable = {});

    Result<bool> is_enabled() override;
    Status set_enabled(bool enabled) override;

    // The entry's path, read from the environment on every call.
    static Result<std::filesystem::path> entry_path();

private:
    std::filesystem::path executable_;
};

// The path of the running executable (/proc/self/exe).
Result<std::filesystem::path> current_executable();

// One argument of an Exec key, quoted and escaped as the Desktop Entry
// specification asks (also "%" doubled and "\" escaped for the string value).
// Fails on control characters, which an Exec line cannot carry.
Result<std::string> quote_desktop_exec_argument(const std::string& argument);

// The program's autostart entry.
Result<std::string> autostart_desktop_entry(const std::filesystem::path& executable);

}  // namespace quorvel::platform
