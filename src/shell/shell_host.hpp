#pragma once
// A shell the application can be started with: it is built once from the
// application's parts and then runs the event loop on the main thread. The
// GTK/WebKit desktop shell and the headless shell implement it.

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/invocation.hpp"
#include "shell/permissions.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"

namespace quorvel::shell {

struct ShellSetup {
    std::string application_name;
    std::shared_ptr<const PermissionTable> permissions;
    InvokeHandler invoke;
    WindowEventHandler on_window_event;
    std::shared_ptr<const PageServer> pages;
    std::span<const std::uint8_t> icon_png;
    // Saved geometry; null when the configuration folder is unknown.
    std::shared_ptr<WindowStateStore> window_state;
    // Windows whose saved state is not applied when they are created.
    std::set<std::string> restore_excluded;
    std::shared_ptr<platform::Opener> opener;
    std::shared_ptr<platform::Notifier> notifier;
    // The front-end configuration record (JSON text) handed to the pages of a
    // window when it is created; none for a window whose pages get none.
    std::function<std::optional<std::string>(const std::string& label)> page_configuration;
};

// What the event loop reports to the application.
struct RunEvents {
    // An exit was requested: with a code by request_exit, without one when the
    // last window closed. Answers whether the exit proceeds.
    std::function<bool(std::optional<int> code)> exit_requested;
    // The loop decided to exit; runs before the loop returns.
    std::function<void()> exit;
};

class ShellHost : public Shell {
public:
    virtual Status build(ShellSetup setup) = 0;
    // Runs the event loop until an exit proceeds; answers the exit code.
    virtual int run(RunEvents events) = 0;
    // Closes every window and web view (after a failed start-up).
    virtual void close_all_windows() = 0;
};

}  // namespace quorvel::shell
