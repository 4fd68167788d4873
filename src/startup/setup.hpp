#pragma once
// The post-build set-up: what runs between the build of the shell and its event
// loop, on the main thread, in this order:
//   1. the map-feed tasks (once): TREM, seven map-feed workers, Wolfx socket, feed health;
//   2. the DMDATA settings and key, then the DMDATA socket task;
//   3. the first-run reset (fatal on failure);
//   4. the native locale;
//   5. the notification identity (one line on failure);
//   6. the EEW notification settings from the preferences;
//   7. lightweight mode recovered from its file;
//   8. the listeners of "self-detected-presented" and "map-feed-update" and the consumer thread;
//   9. the lightweight poller thread (once);
//  10. the tray icon (fatal on failure);
//  11. the main window "main", or the standby page while lightweight mode is on (fatal on failure);
//  12. the imported station metadata ("failed to restore local station metadata: {e}").
// A thread that cannot be started in 8 or 9 aborts start-up.

#include <memory>
#include <string>
#include <variant>

#include "startup/lib.hpp"

namespace quorvel::app {

struct SetupFailure {
    enum class Kind { fatal, abort } kind;
    std::string message;
};

using SetupResult = std::variant<std::monostate, SetupFailure>;

// Success (monostate) or the first failure.
SetupResult set_up_after_build(const AppHandle& app, const RunOptions& options);

}  // namespace quorvel::app
