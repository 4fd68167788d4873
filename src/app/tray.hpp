#pragma once
// The tray icon "quorvel-main-tray": the way back to the main window while it is
// hidden or parked in lightweight mode, with a menu to show or hide it, switch
// lightweight mode and start at log-on, and quit. The menu is never patched: after
// every change of locale, lightweight mode or autostart it is rebuilt whole from
// the current states.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/autostart.hpp"
#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvel::app {

inline constexpr const char* kMainTrayId = "quorvel-main-tray";

// What the tray calls in the rest of the program. Start-up wires them; an empty
// hook does nothing (a query answers false / not visible).
struct TrayHooks {
    // Whether lightweight mode is on (the lightweight configuration snapshot).
    std::function<bool()> lightweight_enabled;
    // Leaves lightweight mode when on, closes the lightweight windows and opens
    // or restores the main window on a thread of its own.
    std::function<void()> leave_lightweight_mode;
    // Saves lightweight mode on or off (no appearance change).
    std::function<Status(bool enabled)> update_lightweight_config;
    // Parks the main window for lightweight mode (sample alert off).
    std::function<void()> spawn_lightweight_preview;
    // Opens or restores the main window on a thread of its own.
    std::function<void()> spawn_main_window_restore;
    // Cancels a pending standby of the main window.
    std::function<void()> wake_main_window_from_standby;
    // Whether the main window is visible, and hiding it.
    std::function<Result<bool>()> main_window_visible;
    std::function<Status()> hide_main_window;
    // Where failures of the handlers are reported (default: standard error).
    std::function<void(const std::string& line)> report_error;
};

// Hold it in a std::shared_ptr: the icon's handlers keep only a weak reference.
class MainTray : public std::enable_shared_from_this<MainTray> {
public:
    MainTray(std::shared_ptr<shell::Shell> shell, std::shared_ptr<platform::Autostart> autostart, TrayHooks hooks);

    // Shows the icon with its menu (start-up); the shell's error is the answer.
    Status create();

    // The menu in the current locale and states.
    shell::TrayMenu build_tray_menu() const;

    // Rebuilds the menu and tooltip; does nothing before `create`.
    Status rebuild_main_tray();

    // Registers or removes start at log-on: "无法更新开机启动：{e}" on failure.
    Status apply_autostart(bool enabled);

    // A menu item was chosen; failures go to the error report.
    void on_tray_menu_event(const std::string& item_id);

    // A click on the icon itself.
    void on_icon_activated();

private:
    Status show(shell::TrayMenu menu);
    // Hands a menu built for `ticket` to the shell unless a newer one was built.
    // One caller at a time shows, without the lock (showing waits for the main
    // thread); a caller that finds another showing leaves its menu to it.
    Status publish(std::uint64_t ticket, shell::TrayMenu menu);
    void toggle_visibility();
    void toggle_autostart();
    void toggle_lightweight();
    void report(const std::string& line) const;

    std::shared_ptr<shell::Shell> shell_;
    std::shared_ptr<platform::Autostart> autostart_;
    TrayHooks hooks_;
    // Menus are built and shown outside the lock (the state hooks may take locks
    // of their own, and showing waits for the main thread); a menu built for an
    // older request is dropped when a newer one was built.
    std::mutex mutex_;
    bool created_ = false;
    bool showing_ = false;
    std::uint64_t requested_ = 0;
    std::uint64_t built_ = 0;
    std::optional<shell::TrayMenu> next_;
};

}  // namespace quorvel::app
