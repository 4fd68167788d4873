#pragma once
// Starting the program when the user logs in: an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/com.quorvel.weather.desktop") that runs the
// executable without extra arguments.

#include <filesystem>
#include <string>

#include "platform/desktop_entry.hpp"
#include "support/result.hpp"

namespace quorvel::platform {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Status set_enabled(bool enabled) = 0;
};

class XdgAutostart final : public Autostart {
public:
    // `autostart_folder`: usually $XDG_CONFIG_HOME/autostart; `executable`: what the entry starts.
    XdgAutostart(DesktopEntries& entries, std::filesystem::path autostart_folder, std::filesystem::path executable,
                 std::string display_name);

    Result<bool> is_enabled() override;
    Status set_enabled(bool enabled) override;

    std::filesystem::path entry_file() const;

private:
    DesktopEntries& entries_;
    std::filesystem::path folder_;
    std::filesystem::path executable_;
    std::string display_name_;
};

}  // namespace quorvel::platform
