#pragma once
// What the back end needs of the web-view application shell. The GTK/WebKit
// desktop shell and the headless shell (tests, tools) both implement it.
//
// Every call is thread-safe and never waits for the main thread: work that must
// happen on the main thread is queued there. Callers may therefore hold their
// own locks while posting to a channel or emitting an event.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

#include <nlohmann/json_fwd.hpp>

namespace quorvel::shell {

using ChannelId = std::uint64_t;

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

class Shell {
public:
    virtual ~Shell() = default;

    // Sends one message (JSON text) to the page channel `id` of the window
    // `window_label`. A channel of a window that no longer exists swallows it.
    // Messages travel as text so that records keep their member order.
    virtual void post_to_channel(const std::string& window_label, ChannelId id, std::string message_json) = 0;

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
};

// A page channel handed to a command as an argument ("__CHANNEL__:<id>").
// Copies share the same destination.
class Channel {
public:
    Channel() = default;
    Channel(std::shared_ptr<Shell> shell, std::string window_label, ChannelId id)
        : shell_(std::move(shell)), window_label_(std::move(window_label)), id_(id) {}

    void send(const nlohmann::json& message) const;
    void send(const nlohmann::ordered_json& message) const;
    void send_text(std::string message_json) const;

    ChannelId id() const { return id_; }
    const std::string& window_label() const { return window_label_; }

private:
    std::shared_ptr<Shell> shell_;
    std::string window_label_;
    ChannelId id_ = 0;
};

}  // namespace quorvel::shell
