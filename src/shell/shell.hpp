#pragma once
// What the back end needs of the web-view application shell. The GTK/WebKit
// desktop shell and the headless shell (tests, tools) both implement it.
//
// Every call is thread-safe. Posting to a channel, emitting an event, running
// work on the main thread and the window operations other than open_window never
// wait for the main thread: the work is queued there, so callers may hold their
// own locks meanwhile. open_window and show_tray answer whether they succeeded
// and therefore wait for the main thread when called from another thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

#include <nlohmann/json_fwd.hpp>

namespace quorvel::shell {

using ChannelId = std::uint64_t;

// One message text shared, without copies, by every window and channel it goes
// to. Never changed once made.
using SharedText = std::shared_ptr<const std::string>;

// One entry of the tray icon's menu.
struct TrayItem {
    std::string id;  // reported to the click handler; empty for a separator
    std::string text;
    bool separator = false;
    bool checkable = false;
    bool checked = false;
};

struct TrayMenu {
    std::string id;  // the tray icon's identifier, e.g. "quorvel-main-tray"
    std::string tooltip;
    std::vector<TrayItem> items;
};

// The environment a web view is created in (storage, caches, network session).
// Web views of one environment share the page origin's state. Each shell makes
// its own kind; a shell ignores an environment of another kind.
class WebViewEnvironment {
public:
    virtual ~WebViewEnvironment() = default;
};

// A window of the shell: a web view showing one page of the embedded front end.
struct WindowSpec {
    std::string label;
    // The page, as a path of the embedded front end with an optional query:
    // "index.html", "/lightweight-standby.html", "/lightweight-eew.html?payload=...".
    std::string page;
    std::string title;
    int width = 800;  // logical pixels
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    // 0: no maximum.
    int max_width = 0;
    int max_height = 0;
    bool maximized = false;
    bool visible = true;
    bool focused = true;
    bool resizable = true;
    // The system title bar and border.
    bool decorated = true;
    // The shadow a desktop may draw around an undecorated window.
    bool shadow = true;
    // The page's transparent background shows the desktop behind the window.
    bool transparent = false;
    // Kept above other windows.
    bool always_on_top = false;
    // Left out of the task bar (and pager).
    bool skip_taskbar = false;
    // Centred on the primary monitor when it first shows.
    bool centered = false;
    // Whether the web view's developer tools can be opened; none keeps the shell's default.
    std::optional<bool> developer_tools;
    // The environment to create the web view in; null gives the shell's default.
    std::shared_ptr<const WebViewEnvironment> environment;
};

// What a closure run with a window's web view gets (see Shell::with_web_view).
struct PlatformWebView {
    std::string label;
    // Null when the shell cannot tell the web view's environment.
    std::shared_ptr<const WebViewEnvironment> environment;
};

// The work area of a monitor (the screen without panels and task bars) in
// physical pixels, with the monitor's scale factor (physical per logical pixel).
struct MonitorArea {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1;
    // The work area's top-left corner on the virtual screen.
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class WindowEventKind { close_requested, destroyed };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
    // Set by the handler of a close request to keep the window open.
    bool prevent_close = false;
};

using WindowEventHandler = std::function<void(WindowEvent& event)>;

// A back-end listener of an event that pages send.
using EventListener = std::function<void(const std::string& window_label, const nlohmann::json& payload)>;

class Shell {
public:
    virtual ~Shell() = default;

    // Sends one message (JSON text) to the page channel `id` of the window
    // `window_label`. A channel of a window that no longer exists swallows it.
    // Messages travel as text so that records keep their member order.
    virtual void post_to_channel(const std::string& window_label, ChannelId id, std::string message_json) = 0;

    // The same for a message of a Channel, numbered per channel from 0 in the
    // order it was posted. Deliveries can reach the page out of that order (they
    // are posted from many threads); the page's bridge hands them to the handler
    // by number. A shell whose pages need no numbers drops it.
    virtual void post_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t index,
                                          std::string message_json);

    // The same for a text shared with other deliveries. A shell that can hand
    // the text on without copying it overrides this; the default copies it once.
    virtual void post_shared_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t index,
                                                 SharedText message_json);

    // The back end holds no handle of the channel any more: `count` messages
    // were posted on it in all. The page frees the channel once it has handed
    // over all of them; a later message on the same id is not delivered.
    virtual void end_channel(const std::string& window_label, ChannelId id, std::uint64_t count);

    // Sends the event `name` with a JSON-text payload to one window, or to every
    // window when `window_label` is empty.
    virtual void emit_event(const std::string& window_label, const std::string& name, std::string payload_json) = 0;

    // Queues `work` on the main thread and returns at once.
    virtual void run_on_main(std::function<void()> work) = 0;

    // Asks the event loop to end. Without a code this is a plain exit request,
    // which the run-event handler may refuse (lightweight mode keeps the tray alive).
    virtual void request_exit(std::optional<int> code) = 0;

    // Labels of the windows that exist now.
    virtual std::vector<std::string> window_labels() = 0;

    // Shows the tray icon with `menu`, or replaces the menu of the icon that is
    // shown. `on_item` gets the id of a clicked item, `on_activate` a click on the
    // icon itself where the desktop reports one. Both run on the main thread.
    virtual Status show_tray(TrayMenu menu, std::function<void(const std::string& item_id)> on_item,
                             std::function<void()> on_activate) = 0;

    // Window operations. Unlike the calls above, opening a window from another
    // thread waits for the main thread to build it, so the caller must hold no
    // lock the main thread may take. A label that exists already is an error.
    virtual Status open_window(const WindowSpec& spec);
    // Closes the window as if its close button had been used, without asking the
    // window-event handler. An unknown label is ignored.
    virtual void close_window(const std::string& label);
    // Shows the window, restores it when minimised and gives it the focus.
    virtual void present_window(const std::string& label);
    virtual void hide_window(const std::string& label);
    // Loads another page of the embedded front end into the window.
    virtual void navigate_window(const std::string& label, const std::string& page);

    // Window queries and operations that answer the shell's error text. An unknown
    // label is the error "window not found". Called from another thread they wait
    // for the main thread, so the caller must hold no lock the main thread may take.
    virtual Result<bool> is_window_visible(const std::string& label);
    // Whether the window has the input focus.
    virtual Result<bool> is_window_focused(const std::string& label);
    // The address the window's web view shows now.
    virtual Result<std::string> window_address(const std::string& label);
    virtual Result<double> window_scale_factor(const std::string& label);
    // The inner size in physical pixels.
    virtual Result<PixelSize> window_inner_size(const std::string& label);
    // The size with the window's frame, in physical pixels.
    virtual Result<PixelSize> window_outer_size(const std::string& label);
    // The monitor the window is on; none when the shell knows no monitor.
    virtual Result<std::optional<MonitorArea>> window_monitor(const std::string& label);
    virtual Result<std::optional<MonitorArea>> primary_monitor();
    virtual Status set_window_visible(const std::string& label, bool visible);
    virtual Status unminimize_window(const std::string& label);
    virtual Status focus_window(const std::string& label);
    // Loads another page of the embedded front end ("/index.html#/map").
    virtual Status load_window_page(const std::string& label, const std::string& page);
    // Sizes in logical pixels.
    virtual Status set_window_min_size(const std::string& label, std::uint32_t width, std::uint32_t height);
    virtual Status set_window_size(const std::string& label, std::uint32_t width, std::uint32_t height);
    virtual Status set_window_fullscreen(const std::string& label, bool fullscreen);
    virtual Status set_window_maximized(const std::string& label, bool maximized);
    // Centres the window on its monitor.
    virtual Status center_window(const std::string& label);
    // Moves the window's outer top-left corner to a physical position on the
    // virtual screen. A desktop that places windows itself (Wayland) may ignore it.
    virtual Status set_window_position(const std::string& label, std::int32_t x, std::int32_t y);
    virtual Status set_window_title(const std::string& label, const std::string& title);

    // Queues `closure` on the main thread with the web view of the window `label`.
    // When that window (or its web view) is gone by then, the closure is destroyed
    // without being called, so a caller waiting for an answer learns it from the
    // closure's captures going away.
    virtual void with_web_view(const std::string& label, std::function<void(const PlatformWebView&)> closure);

    // Registers a back-end listener, for the whole run, of the event `name` that
    // pages emit. Listeners run on the main thread.
    virtual void listen(const std::string& name, EventListener listener);

    // Lets pages read this file, or this folder with everything in it, through
    // the asset scheme. Nothing else on the disk is served.
    virtual void allow_asset_path(const std::filesystem::path& path);

private:
    friend class Channel;
    friend class ChannelLine;
    // The numbering state of the page channel (window, id) that handles share.
    std::shared_ptr<class ChannelLine> channel_line(const std::shared_ptr<Shell>& self, const std::string& window_label,
                                                    ChannelId id);
    void forget_channel_line(const std::string& window_label, ChannelId id);

    std::mutex channel_lines_mutex_;
    std::map<std::pair<std::string, ChannelId>, std::weak_ptr<ChannelLine>> channel_lines_;
};

// One page channel as the back end sees it: its message counter. Every handle
// of the same (window, id), whichever command made it, shares one line; when
// the last handle goes the line sends the end marker.
class ChannelLine {
public:
    ChannelLine(std::shared_ptr<Shell> shell, std::string window_label, ChannelId id);
    ~ChannelLine();
    ChannelLine(const ChannelLine&) = delete;
    ChannelLine& operator=(const ChannelLine&) = delete;

    void send_text(std::string message_json);
    void send_shared(SharedText message_json);
    // Takes the next number without sending: a caller that chooses what to
    // send under a lock of its own and posts after releasing it keeps its
    // order. Every reserved number must be posted with `post_reserved`, or the
    // page waits for it.
    std::uint64_t reserve();
    void post_reserved(std::uint64_t index, SharedText message_json);
    const std::string& window_label() const { return window_label_; }
    ChannelId id() const { return id_; }

private:
    std::shared_ptr<Shell> shell_;
    std::string window_label_;
    ChannelId id_;
    std::mutex mutex_;
    std::uint64_t next_index_ = 0;
};

// A page channel handed to a command as an argument ("__CHANNEL__:<id>").
// Copies, and every other handle of the same window and id, share one line:
// messages are numbered across all of them, and the page is told the channel
// ended when the last handle goes away.
class Channel {
public:
    Channel() = default;
    Channel(std::shared_ptr<Shell> shell, std::string window_label, ChannelId id);

    void send(const nlohmann::json& message) const;
    void send(const nlohmann::ordered_json& message) const;
    void send_text(std::string message_json) const;
    void send_shared(SharedText message_json) const;

    // A message numbered now and posted later (see `ChannelLine::reserve`):
    // posted once, by `post` or else when it goes away, so that no number is
    // left out. Holds the channel open until then.
    class Reserved {
    public:
        Reserved() = default;
        Reserved(std::shared_ptr<ChannelLine> line, std::uint64_t index, SharedText text)
            : line_(std::move(line)), index_(index), text_(std::move(text)) {}
        Reserved(Reserved&&) noexcept = default;
        Reserved& operator=(Reserved&& other) noexcept {
            if (this != &other) {
                post_quietly();
                line_ = std::move(other.line_);
                index_ = other.index_;
                text_ = std::move(other.text_);
            }
            return *this;
        }
        Reserved(const Reserved&) = delete;
        Reserved& operator=(const Reserved&) = delete;
        ~Reserved() { post_quietly(); }
        void post();

    private:
        void post_quietly() noexcept;

        std::shared_ptr<ChannelLine> line_;
        std::uint64_t index_ = 0;
        SharedText text_;
    };
    Reserved reserve(SharedText message_json) const;

    ChannelId id() const { return line_ ? line_->id() : 0; }
    const std::string& window_label() const;

private:
    std::shared_ptr<ChannelLine> line_;
};

}  // namespace quorvel::shell
