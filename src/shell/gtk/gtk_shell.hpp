#pragma once
// The desktop shell: GTK 3 windows with WebKitGTK 4.1 web views sharing one web
// context, the page scheme serving the embedded front end, the asset scheme for
// local files, the page bridge as a script message handler, and the tray icon
// (Ayatana AppIndicator). Every GTK and WebKit call happens on the main thread;
// other threads queue work there.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/asset_protocol.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/shell_host.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _AppIndicator AppIndicator;

namespace quorvel::shell {

class GtkShell final : public ShellHost, public std::enable_shared_from_this<GtkShell> {
public:
    // Initialises GTK; fails when no display can be opened. Call on the main thread.
    static Result<std::shared_ptr<GtkShell>> create();
    ~GtkShell() override;

    void post_to_channel(const std::string& window_label, ChannelId id, std::string message_json) override;
    void post_shared_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t index,
                                         SharedText message_json) override;
    void post_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t index,
                                  std::string message_json) override;
    void end_channel(const std::string& window_label, ChannelId id, std::uint64_t count) override;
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
    Status center_window(const std::string& label) override;
    Status set_window_position(const std::string& label, std::int32_t x, std::int32_t y) override;
    Status set_window_title(const std::string& label, const std::string& title) override;

    void with_web_view(const std::string& label, std::function<void(const PlatformWebView&)> closure) override;
    void listen(const std::string& name, EventListener listener) override;
    void allow_asset_path(const std::filesystem::path& path) override;

    Status build(ShellSetup setup) override;
    int run(RunEvents events) override;
    void close_all_windows() override;

    // A further script run in every page once its document has loaded (self-test).
    void add_document_end_script(std::string script);
    // A further script run in every framed document once it has loaded (self-test).
    void add_frame_script(std::string script);
    // An event any page may send to the back end (self-test).
    void allow_page_event(std::string name);
    // Whether the window exists and is shown (main thread).
    bool window_visible(const std::string& label) const;
    // What the window looks like now (self-test; main thread): its title, inner
    // size and position in logical pixels, whether it can be resized and has a
    // frame, its web view's zoom factor, and the work area of the primary
    // monitor. Null when it does not exist.
    nlohmann::json describe_window(const std::string& label) const;
    // Asks the window to close as its frame or the keyboard would (self-test;
    // main thread): the window-event handler may keep it open.
    void close_as_user(const std::string& label);
    // Runs `expression` in the window's top frame and hands its value as JSON
    // text to `done`, or none when the window is gone or the script failed
    // (self-test; main thread).
    void evaluate_json(const std::string& label, const std::string& expression,
                       std::function<void(std::optional<std::string>)> done);
    // The window's title, or "" (main thread).
    std::string window_title(const std::string& label) const;

private:
    struct Window;
    struct TrayState;

    GtkShell();
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    Status on_main_and_wait(std::function<Status()> work);
    // Runs `work` with the window `label` on the main thread and waits for its answer.
    template <class T>
    Result<T> with_window(const std::string& label, std::function<Result<T>(Window&)> work);
    Status window_step(const std::string& label, std::function<void(Window&)> step);

    // Opening a window (gtk_window_opening.cpp): the window, its web view and
    // the handlers of their signals.
    Status open_window_now(const WindowSpec& spec);
    void connect_bridge(Window& opened);
    void connect_window_signals(Window& opened);
    void connect_view_signals(Window& opened);
    Window* find_window(const std::string& label) const;
    WebKitWebView* create_web_view(const WindowSpec& spec, const std::string& frame_key);
    void evaluate(const std::string& label, const std::string& script);
    void window_destroyed(const std::string& label);
    void window_state_changed(const std::string& label, bool maximized);
    bool close_requested(const std::string& label);
    void exit_now(int code);
    Status show_tray_now(const TrayMenu& menu, std::function<void(const std::string&)> on_item);

    void handle_page_request(WebKitURISchemeRequest* request);
    void handle_asset_request(WebKitURISchemeRequest* request);
    void handle_bridge_message(WebKitWebView* view, const std::string& label, std::string message,
                               std::function<void(std::string)> reply);
    Result<nlohmann::json> window_operation(const std::string& label, WindowOperation operation,
                                            const nlohmann::json& value);
    bool is_application_page(WebKitWebView* view) const;

    std::thread::id main_thread_;
    std::optional<ShellSetup> setup_;
    RunEvents run_events_;
    EventRegistry events_;
    LocalFileScope asset_scope_;
    BridgeServices bridge_;
    std::vector<std::string> document_end_scripts_;
    std::vector<std::string> frame_scripts_;

    WebKitWebContext* context_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;  // main thread only
    mutable std::mutex labels_mutex_;
    std::set<std::string> labels_;  // readable from any thread
    std::unique_ptr<TrayState> tray_;
    bool exiting_ = false;
    // The web views composite their pages without GL (software GL only).
    bool composite_without_gl_ = false;
    // The GL drivers are hidden from this process until the web context exists.
    bool gl_hidden_ = false;
    int exit_code_ = 0;
};

}  // namespace quorvel::shell
