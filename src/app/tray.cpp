/*
 * Builds the tray menu from the current locale and states, hands it to the shell, and carries out
 * what the user picks from it. Both create and rebuild_main_tray take a numbered ticket, build a
 * menu without holding the lock and pass it to publish, which drops outdated menus and lets one
 * thread at a time talk to the shell. Clicks come back through weak handlers; the two toggles
 * change a state through the autostart object or a hook and then rebuild the menu. Until create is
 * called, rebuilding does nothing.
 */
#include "app/tray.hpp"

#include <algorithm>

#include "app/native_i18n.hpp"
#include "support/logger.hpp"

namespace quorvel::app {
namespace {

constexpr Logger kTrayLog{"tray"};

// The three flags are, in order: separator, checkable and checked.
shell::TrayItem item(const char* id, std::string_view key) {
    return shell::TrayItem{id, std::string(translate(key)), false, false, false};
}

shell::TrayItem check_item(const char* id, std::string_view key, bool checked) {
    return shell::TrayItem{id, std::string(translate(key)), false, true, checked};
}

shell::TrayItem separator() { return shell::TrayItem{"", "", true, false, false}; }

}  // namespace

MainTray::MainTray(std::shared_ptr<shell::Shell> shell, std::shared_ptr<platform::Autostart> autostart,
                   TrayHooks hooks)
    : shell_(std::move(shell)), autostart_(std::move(autostart)), hooks_(std::move(hooks)) {}

shell::TrayMenu MainTray::build_tray_menu() const {
    const bool lightweight = hooks_.lightweight_enabled && hooks_.lightweight_enabled();
    auto registered = autostart_->is_enabled();
    const bool autostart = registered && *registered;  // unknown shows unchecked
    return shell::TrayMenu{kMainTrayId,
                           std::string(translate("app.name")),
                           {item("tray-open", "native.open"), item("tray-toggle-visibility", "native.visibility"),
                            separator(), check_item("tray-lightweight", "native.lightweight", lightweight),
                            check_item("tray-autostart", "native.autostart", autostart), separator(),
                            item("tray-quit", "native.quit")}};
}

Status MainTray::show(shell::TrayMenu menu) {
    // The tray owns the shell, so a strong reference in handlers the shell may keep could form a
    // cycle. Clicks that arrive after the tray is gone do nothing.
    std::weak_ptr<MainTray> weak = weak_from_this();
    return shell_->show_tray(
        std::move(menu),
        [weak](const std::string& item_id) {
            if (auto tray = weak.lock()) tray->on_tray_menu_event(item_id);
        },
        [weak] {
            if (auto tray = weak.lock()) tray->on_icon_activated();
        });
}

Status MainTray::publish(std::uint64_t ticket, shell::TrayMenu menu) {
    std::unique_lock lock(mutex_);
    // If ticket 2 gets here before ticket 1, the late menu 1 is dropped and its caller still gets
    // success.
    if (ticket < built_) return {};
    built_ = ticket;
    next_ = std::move(menu);
    // The menu is already in next_, so the thread that is showing picks it up in its loop; this
    // caller does not learn how that went.
    if (showing_) return {};
    showing_ = true;
    Status shown;
    // next_ holds one menu only, so of several that arrive during a slow show just the newest is
    // shown. The returned status is that of the last one.
    while (next_) {
        shell::TrayMenu current = std::move(*next_);
        next_.reset();
        lock.unlock();
        shown = show(std::move(current));
        lock.lock();
    }
    // Cleared under the same lock that found next_ empty; otherwise a menu could be left there
    // with no thread to show it.
    showing_ = false;
    return shown;
}

Status MainTray::create() {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        // Set before the menu is built, so that a state change in the meantime can already request
        // a rebuild. A failed show takes it back.
        created_ = true;
        ticket = ++requested_;
    }
    auto shown = publish(ticket, build_tray_menu());
    if (!shown) {
        std::lock_guard lock(mutex_);
        created_ = false;
    }
    return shown;
}

Status MainTray::rebuild_main_tray() {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (!created_) return {};
        // The ticket is drawn before the states are read, so the menu reflects them as they were
        // at that point or later.
        ticket = ++requested_;
    }
    return publish(ticket, build_tray_menu());
}

Status MainTray::apply_autostart(bool enabled) {
    if (auto changed = autostart_->set_enabled(enabled); !changed) return fail("无法更新开机启动：" + changed.error());
    return {};
}

void MainTray::on_tray_menu_event(const std::string& item_id) {
    // These ids must match the ones in build_tray_menu; an unknown id is ignored.
    if (item_id == "tray-open") {
        if (hooks_.leave_lightweight_mode) hooks_.leave_lightweight_mode();
    } else if (item_id == "tray-toggle-visibility") {
        toggle_visibility();
    } else if (item_id == "tray-autostart") {
        toggle_autostart();
    } else if (item_id == "tray-lightweight") {
        toggle_lightweight();
    } else if (item_id == "tray-quit") {
        // An exit that carries a code is not held back by lightweight mode.
        shell_->request_exit(0);
    }
}

void MainTray::on_icon_activated() {
    if (hooks_.leave_lightweight_mode) hooks_.leave_lightweight_mode();
}

void MainTray::toggle_visibility() {
    if (hooks_.lightweight_enabled && hooks_.lightweight_enabled()) {
        if (hooks_.leave_lightweight_mode) hooks_.leave_lightweight_mode();
        return;
    }
    auto labels = shell_->window_labels();
    const bool main_exists = std::find(labels.begin(), labels.end(), "main") != labels.end();
    // A missing window, an empty hook or a failed query all count as not visible, so the click
    // ends in a restore.
    auto visible = main_exists && hooks_.main_window_visible ? hooks_.main_window_visible() : Result<bool>(false);
    if (main_exists && visible && *visible) {
        if (hooks_.hide_main_window) (void)hooks_.hide_main_window();
        return;
    }
    if (hooks_.spawn_main_window_restore) hooks_.spawn_main_window_restore();
}

void MainTray::toggle_autostart() {
    auto registered = autostart_->is_enabled();
    const bool enabled = registered && *registered;
    // A failure is only reported, and the rebuild still follows, so the check mark shows the
    // registration as read afresh.
    if (auto changed = apply_autostart(!enabled); !changed)
        report("failed to update autostart registration: " + changed.error());
    (void)rebuild_main_tray();
}

void MainTray::toggle_lightweight() {
    if (hooks_.wake_main_window_from_standby) hooks_.wake_main_window_from_standby();
    // Read before the update changes it, since it decides both the new setting and the window
    // action at the end.
    const bool was_on = hooks_.lightweight_enabled && hooks_.lightweight_enabled();
    if (hooks_.update_lightweight_config) {
        if (auto updated = hooks_.update_lightweight_config(!was_on); !updated) {
            report("failed to update lightweight mode: " + updated.error());
            // If saving fails, neither the menu nor the windows are changed.
            return;
        }
    }
    (void)rebuild_main_tray();
    if (was_on) {
        if (hooks_.leave_lightweight_mode) hooks_.leave_lightweight_mode();
    } else if (hooks_.spawn_lightweight_preview) {
        hooks_.spawn_lightweight_preview();
    }
}

void MainTray::report(const std::string& line) const {
    if (hooks_.report_error) {
        hooks_.report_error(line);
    } else {
        kTrayLog.line(line);
    }
}

}  // namespace quorvel::app
