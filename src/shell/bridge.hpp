#pragma once
// The native side of the page bridge (bridge.js): every request a page sends —
// a command call, listening to events, emitting one, a window operation, opening
// a URL, a notification — is checked against the permission table for the
// calling window, which the shell knows natively, and then carried out.
//
// A request is one JSON object {"kind": ..., ...}; the answer is the JSON text
// {"ok": true, "value": ...} or {"ok": false, "error": "<text>"}.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/notifier.hpp"
#include "shell/events.hpp"
#include "shell/invocation.hpp"
#include "shell/permissions.hpp"
#include "support/result.hpp"

namespace quorvel::shell {

// Largest request accepted from a page.
inline constexpr std::size_t kMaxBridgeMessageBytes = std::size_t{160} << 20;

// What a page may ask of its own window; `set_zoom` is asked of its web view.
enum class WindowOperation {
    minimize,
    toggle_maximize,
    show,
    hide,
    unminimize,
    set_focus,
    close,
    is_visible,
    start_dragging,
    set_zoom,
};

// The name a page gives the operation ("toggle-maximize", "set-zoom", ...).
std::string_view window_operation_name(WindowOperation operation);

struct BridgeServices {
    const PermissionTable* permissions = nullptr;
    InvokeHandler invoke;
    EventRegistry* events = nullptr;
    std::function<Result<nlohmann::json>(const std::string& window, WindowOperation operation,
                                         const nlohmann::json& value)>
        window_operation;
    std::function<Status(const std::string& url)> open_url;
    std::function<Status(const platform::Notification& notification)> notify;
    // Events any page may send beyond those the permission table grants (self-test).
    std::set<std::string, std::less<>> extra_page_events;
};

// Answers exactly once through `reply`, possibly later (commands answer from
// their own thread). `reply` gets the answer's JSON text.
void route_bridge_message(const BridgeServices& services, const std::string& window, std::string_view message,
                          std::function<void(std::string answer)> reply);

// The answer texts.
std::string bridge_answer(bool ok, const nlohmann::json& value);
// The same, around a value that is already JSON text.
std::string bridge_answer_text(bool ok, const std::string& value_json);

// The script that defines window.__QUORVEL__ in a window's top frame, with the
// window's frame key (letters and digits) built in; every request it sends
// starts with that key.
std::string bridge_script(std::string_view frame_key);

// The script that sets window.__QUORVEL_CONFIG__ (frozen) to the front-end
// configuration record `record_json` in a window's top frame, before the page's
// own scripts run. Only the program's own pages get it, and of those not the
// parked standby page nor the lightweight page.
std::string page_configuration_script(std::string_view record_json);

// A fresh random frame key for one window.
Result<std::string> new_frame_key();

// The request after the frame key, or none when `message` does not start with
// `frame_key` (a request from a framed document, or a forged one).
std::optional<std::string_view> strip_frame_key(std::string_view message, std::string_view frame_key);

// The script that hands a channel message, an event (both JSON text, produced by
// our own writer) or a window change to the page.
std::string channel_delivery_script(ChannelId id, const std::string& message_json);
// A numbered channel message (its place among the channel's messages, from 0),
// and the end marker after `count` messages.
std::string channel_delivery_script(ChannelId id, std::uint64_t index, const std::string& message_json);
std::string channel_end_script(ChannelId id, std::uint64_t count);
std::string event_delivery_script(const std::string& name, const std::string& payload_json);
std::string window_event_script(const std::string& kind, const nlohmann::json& payload);

}  // namespace quorvel::shell
