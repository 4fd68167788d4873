#pragma once
// The shell without a display, for tests and the headless host: calls are
// dispatched, channel messages and events go to sinks, and a plain queue on the
// thread that calls `run` stands in for the main loop. It never creates a widget
// or a web view.
//
// Until `build` is called the window "main" exists, so commands and channels can
// be exercised without a start-up; a built shell has exactly the windows opened.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "shell/events.hpp"
#include "shell/shell_host.hpp"

namespace quorvel::shell {

class HeadlessShell final : public ShellHost {
public:
    struct Sinks {
        std::function<void(const std::string& window, ChannelId id, const std::string& message_json)> channel;
        std::function<void(const std::string& window, const std::string& name, const std::string& payload_json)> event;
        // A window operation: "open", "navigate", "show", "hide" or "close", with
        // the address the window shows after it.
        std::function<void(const std::string& window, const std::string& action, const std::string& url)> window = {};
    };

    // Decides on an exit request: true lets it proceed. Runs on the main thread.
    using ExitRequestHandler = std::function<bool(std::optional<int> code)>;
    // Runs on the main thread once the loop decided to exit.
    using ExitHandler = std::function<void()>;

    explicit HeadlessShell(Sinks sinks);

    void post_to_channel(const std::string& window_label, ChannelId id, std::string message_json) override;
    void post_shared_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t index,
                                         SharedText message_json) override;
    void emit_event(const std::string& window_label, const std::string& name, std::string payload_json) override;
    void run_on_main(std::function<void()> work) override;
    void request_exit(std::optional<int> code) override;
    std::vector<std::string> window_labels() override;
    Status show_tray(TrayMenu menu, std::function<void(const std::string& item_id)> on_item,
                     std::function<void()> on_activate) override;

    Status open_window(const WindowSpec& spec) override;
    void close_window(const std::string& label) override;
    void present_window(const std::string& label) override;
    void hide_window(const std::string& label) override;
    void navigate_window(const std::string& label, const std::string& page) override;

    Result<bool> is_window_visible(const std::string& label) override;
    Result<bool> is_window_focused(const std::string& label) override;
    Result<std::string> window_address(const std::string& label) override;
    Result<double> window_scale_factor(const std::string& label) override;
    Result<PixelSize> window_inner_size(const std::string& label) override;
    Result<PixelSize> window_outer_size(const std::string& label) override;
    Result<std::optional<MonitorArea>> window_monitor(const std::string& label) override;
    Result<std::optional<MonitorArea>> primary_monitor() override;
    Status set_window_visible(const std::string& label, bool visible) override;
    Status unminimize_window(const std::string& label) override;
    Status focus_window(const std::string& label) override;
    Status load_window_page(const std::string& label, const std::string& page) override;
    Status set_window_min_size(const std::string& label, std::uint32_t width, std::uint32_t height) override;
    Status set_window_size(const std::string& label, std::uint32_t width, std::uint32_t height) override;
    Status set_window_fullscreen(const std::string& label, bool fullscreen) override;
    Status set_window_maximized(const std::string& label, bool maximized) override;
    Status set_window_title(const std::string& label, const std::string& title) override;
    Status center_window(const std::string& label) override;
    Status set_window_position(const std::string& label, std::int32_t x, std::int32_t y) override;

    void with_web_view(const std::string& label, std::function<void(const PlatformWebView&)> closure) override;
    void listen(const std::string& name, EventListener listener) override;
    void allow_asset_path(const std::filesystem::path& path) override;

    Status build(ShellSetup setup) override;
    int run(RunEvents events) override;
    void close_all_windows() override;

    // A command call as a page of `invocation.window_label` makes it: the
    // permission check and the dispatcher run on the main loop.
    void call(Invocation invocation);
    // A page of `window` emits the event `name` (back-end listeners run on the main loop).
    void emit_from_page(const std::string& window, const std::string& name, nlohmann::json payload);

    // The front-end configuration record a page of window `label` would be handed (tests).
    std::optional<std::string> page_configuration(const std::string& label) const;

    // The tray as last shown (tests), and a click on one of its items or on the icon.
    std::optional<TrayMenu> tray() const;
    void click_tray_item(const std::string& item_id);
    void click_tray_icon();

    // The window as opened, with its current page, size (logical), minimum size,
    // visibility, focus and maximised state; none when it does not exist.
    std::optional<WindowSpec> window(const std::string& label) const;
    // What the window looks like beyond its spec (tests).
    struct WindowLook {
        PixelSize inner;  // physical pixels
        bool minimized = false;
        bool fullscreen = false;
        bool centered = false;
        // Where the window was moved to (physical pixels); none until it was moved.
        std::optional<std::pair<std::int32_t, std::int32_t>> position = {};
    };
    std::optional<WindowLook> window_look(const std::string& label) const;

    // The fake monitor every window is on and that is the primary one; none by
    // default. A window's scale factor is its monitor's (1 without one).
    void set_monitor(std::optional<MonitorArea> monitor);
    // A user action on the window: minimising it, going full screen, resizing it
    // to a physical size, or using its close button (the window-event handler may
    // keep it open). Run on the main loop like the desktop's events.
    void minimize(const std::string& label);
    void set_fullscreen(const std::string& label);
    void resize_physical(const std::string& label, PixelSize inner);
    void press_close_button(const std::string& label);
    // Makes the window operation `operation` ("is-visible", "is-focused",
    // "address", "scale-factor", "inner-size", "monitor", "primary-monitor",
    // "set-visible", "unminimize", "focus", "navigate", "min-size", "size",
    // "fullscreen", "maximized", "center", "open", "outer-size", "position") fail with `error`; none clears it.
    // Two more stand for a web view's trouble: with "web-view" a closure sent to a
    // web view is dropped unrun, with "web-view-environment" it gets no environment.
    void fail_window_operation(const std::string& operation, std::optional<std::string> error);
    // How often the window was brought forward.
    int presented_count(const std::string& label) const;
    const LocalFileScope& asset_scope() const { return asset_scope_; }
    // The one environment every web view of this shell is created in.
    std::shared_ptr<const WebViewEnvironment> default_environment() const { return environment_; }
    bool built() const;

    // Opens a window without the checks of open_window (tests).
    void open_window(const std::string& label);

    void on_exit_requested(ExitRequestHandler handler) { exit_requested_ = std::move(handler); }
    void on_exit(ExitHandler handler) { exit_ = std::move(handler); }

    // Runs queued work on the calling thread until an exit proceeds; answers the exit code.
    int run();

private:
    Sinks sinks_;
    ExitRequestHandler exit_requested_;
    ExitHandler exit_;
    EventRegistry events_;
    LocalFileScope asset_scope_;
    const std::shared_ptr<const WebViewEnvironment> environment_ = std::make_shared<WebViewEnvironment>();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<ShellSetup> setup_;
    std::optional<TrayMenu> tray_;
    std::function<void(const std::string&)> on_tray_item_;
    std::function<void()> on_tray_activate_;
    std::deque<std::function<void()>> queue_;
    struct Window {
        WindowSpec spec;
        WindowLook look;
    };
    // Main thread or not: both are called with `mutex_` held.
    std::optional<Error> injected_failure(const std::string& operation) const;
    double scale_factor() const { return monitor_ ? monitor_->scale_factor : 1.0; }
    PixelSize physical(std::uint32_t width, std::uint32_t height) const;
    // Adds the window; the label is free. `mutex_` held.
    void open_window_locked(const WindowSpec& spec);
    // Reports a window operation to the window sink (never with `mutex_` held).
    void report_window(const std::string& label, const char* action, const std::string& page);
    void give_focus(const std::string& label);
    template <class Work>
    auto with_window(const std::string& label, const std::string& operation, Work work)
        -> decltype(work(std::declval<Window&>()));

    std::map<std::string, Window> windows_;
    std::optional<MonitorArea> monitor_;
    std::map<std::string, std::string> failures_;
    std::map<std::string, int> presented_;
    std::optional<int> exit_code_;
};

}  // namespace quorvel::shell
