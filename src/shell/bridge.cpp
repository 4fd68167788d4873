/*
 * Connects page scripts with the native side in both directions. Inbound, route_bridge_message
 * parses a page's JSON request, picks a branch by its "kind", consults the permission table and
 * calls the matching service. Outbound, the script builders produce JavaScript that installs the
 * bridge and configuration or hands channel messages and events to the page. The frame key links
 * the two: new_frame_key makes it, bridge_script builds it into the page script, and
 * strip_frame_key checks and removes it from a message before routing.
 */
#include "shell/bridge.hpp"

#include <array>

#include "platform/random_source.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/ipc.hpp"
#include "support/json_byte_arrays.hpp"
#include "support/json_read.hpp"

namespace quorvel::embedded {
std::string_view bridge_js();
}

namespace quorvel::shell {
namespace {

using nlohmann::json;

struct NamedWindowOperation {
    std::string_view kind;  // "window" or "webview"
    std::string_view name;
    WindowOperation operation;
};

// Read in both directions: by kind and name for a request, by operation for window_operation_name.
// Kind and name also form the permission text, as in "window:toggle-maximize", so renaming an
// entry changes the grant it needs. Keep the array size equal to the number of rows, since a
// larger size would add rows with empty names.
constexpr std::array<NamedWindowOperation, 10> kWindowOperations{{
    {"window", "minimize", WindowOperation::minimize},
    {"window", "toggle-maximize", WindowOperation::toggle_maximize},
    {"window", "show", WindowOperation::show},
    {"window", "hide", WindowOperation::hide},
    {"window", "unminimize", WindowOperation::unminimize},
    {"window", "set-focus", WindowOperation::set_focus},
    {"window", "close", WindowOperation::close},
    {"window", "is-visible", WindowOperation::is_visible},
    {"window", "start-dragging", WindowOperation::start_dragging},
    {"webview", "set-zoom", WindowOperation::set_zoom},
}};

std::optional<WindowOperation> find_window_operation(std::string_view kind, std::string_view name) {
    for (const auto& named : kWindowOperations) {
        if (named.kind == kind && named.name == name) return named.operation;
    }
    return std::nullopt;
}

const std::set<std::string, std::less<>> kBridgeNotificationOperations = {
    "is-permission-granted",
    "request-permission",
    "notify",
};

// A missing member and one of another type both read as empty text, so callers need only one check
// for either.
std::string text_field(const json& message, const char* key) {
    auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns a copy, with null for a missing member, so the result does not depend on the request
// staying alive.
json field(const json& message, const char* key) {
    auto found = message.find(key);
    return found == message.end() ? json(nullptr) : *found;
}

// Scripts are built with JSON texts, so nothing from a message can break out of its literal.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string_view window_operation_name(WindowOperation operation) {
    for (const auto& named : kWindowOperations) {
        if (named.operation == operation) return named.name;
    }
    return {};
}

// Invalid UTF-8 in the value is replaced while writing, so an odd error text cannot make the
// answer itself throw.
std::string bridge_answer(bool ok, const json& value) { return bridge_answer_text(ok, dump(value)); }

// The value is inserted unparsed and must already be valid JSON: true with "5" gives
// {"ok":true,"value":5}, while false puts it under "error".
std::string bridge_answer_text(bool ok, const std::string& value_json) {
    return std::string("{\"ok\":") + (ok ? "true,\"value\":" : "false,\"error\":") + value_json + "}";
}

std::string bridge_script(std::string_view frame_key) {
    constexpr std::string_view placeholder = "@QUORVEL_FRAME_KEY@";
    std::string script(embedded::bridge_js());
    auto at = script.find(placeholder);
    // The key goes into the script text without escaping, which is why it must consist of letters
    // and digits. Only the first placeholder is replaced.
    if (at != std::string::npos) script.replace(at, placeholder.size(), frame_key);
    return script;
}

// The script leaves early if the property already exists, so a second run changes nothing. The
// slash added to the origin keeps out a longer host name that merely begins with it. The record is
// inserted as a JavaScript expression and must be valid JSON; freezing covers its top level, not
// nested objects.
std::string page_configuration_script(std::string_view record_json) {
    return "(() => {\n"
           "  \"use strict\";\n"
           "  if (Object.prototype.hasOwnProperty.call(window, \"__QUORVEL_CONFIG__\")) return;\n"
           "  if (!location.href.startsWith(" + dump(json(std::string(kPageOrigin) + "/")) + ")) return;\n"
           "  if (/^\\/lightweight-/.test(location.pathname)) return;\n"
           "  const record = " + std::string(record_json) + ";\n"
           "  Object.defineProperty(window, \"__QUORVEL_CONFIG__\", { value: Object.freeze(record), enumerable: false });\n"
           "})();\n";
}

// 24 random bytes become 48 hexadecimal digits, high half first: the byte 0x3f gives "3f". The
// loop variable is unsigned so that the shift cannot produce a negative index. A failing random
// source is reported, never replaced by a weaker key.
Result<std::string> new_frame_key() {
    auto bytes = platform::random_bytes(platform::system_random(), 24);
    if (!bytes) return std::move(bytes).take_error();
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char byte : *bytes) {
        key.push_back(digits[byte >> 4]);
        key.push_back(digits[byte & 15]);
    }
    return key;
}

std::optional<std::string_view> strip_frame_key(std::string_view message, std::string_view frame_key) {
    // Every text starts with the empty text, so an empty key has to be refused explicitly or it
    // would admit any message. The result is a view into `message`.
    if (frame_key.empty() || !message.starts_with(frame_key)) return std::nullopt;
    return message.substr(frame_key.size());
}

// The leading && test makes the script do nothing on a page that has not defined the inbound
// object; that message is then dropped. `message_json` is inserted as it is and must be valid
// JSON.
std::string channel_delivery_script(ChannelId id, const std::string& message_json) {
    return "window.__QUORVEL_INBOUND__&&window.__QUORVEL_INBOUND__.channel(" + std::to_string(id) + "," +
           message_json + ");";
}

std::string channel_delivery_script(ChannelId id, std::uint64_t index, const std::string& message_json) {
    return "window.__QUORVEL_INBOUND__&&window.__QUORVEL_INBOUND__.channel(" + std::to_string(id) + "," +
           message_json + "," + std::to_string(index) + ");";
}

std::string channel_end_script(ChannelId id, std::uint64_t count) {
    return "window.__QUORVEL_INBOUND__&&window.__QUORVEL_INBOUND__.channelEnd(" + std::to_string(id) + "," +
           std::to_string(count) + ");";
}

// Only the name is quoted here; the payload must already be JSON text.
std::string event_delivery_script(const std::string& name, const std::string& payload_json) {
    return "window.__QUORVEL_INBOUND__&&window.__QUORVEL_INBOUND__.event(" + dump(json(name)) + "," + payload_json +
           ");";
}

std::string window_event_script(const std::string& kind, const json& payload) {
    return "window.__QUORVEL_INBOUND__&&window.__QUORVEL_INBOUND__.windowEvent(" + dump(json(kind)) + "," +
           dump(payload) + ");";
}

// Each branch ends in one reply, and the final refusal covers a missing or unknown kind.
// `permissions` must be set for any well-formed request, and `events` for the event kinds; the
// function members used here directly are tested before the call.
void route_bridge_message(const BridgeServices& services, const std::string& window, std::string_view message,
                          std::function<void(std::string answer)> reply) {
    auto refuse = [&](const std::string& text) { reply(bridge_answer(false, text)); };
    auto answer = [&](json value) { reply(bridge_answer(true, value)); };
    auto answer_status = [&](const Status& status) {
        if (status) {
            answer(nullptr);
        } else {
            refuse(status.error());
        }
    };
    // Checked before parsing, so an oversized message costs no parse.
    if (message.size() > kMaxBridgeMessageBytes) return refuse("request too large");
    auto parsed = json_read::parse_strict_compact(message);
    if (!parsed || !parsed->is_object()) return refuse("invalid bridge request");
    json& request = *parsed;
    const std::string kind = text_field(request, "kind");
    // Only a command's payload may keep its byte arrays compact (the dispatcher decides).
    if (kind != "invoke") json_read::expand_byte_arrays(request);
    const auto& permissions = *services.permissions;
    auto allowed = [&](const std::string& operation) { return permissions.allows_operation(operation, window); };

    if (kind == "invoke") {
        std::string command = text_field(request, "command");
        // `reply` is captured by value because a command may answer after this call has returned;
        // the helpers above capture by reference and must not outlive it.
        Resolver resolver(command, [reply](bool ok, std::string value_json) { reply(bridge_answer_text(ok, value_json)); });
        handle_ipc_call(permissions, services.invoke, Invocation{command, window, field(request, "payload"), resolver});
        return;
    }
    if (kind == "listen" || kind == "unlisten" || kind == "emit") {
        std::string name = text_field(request, "event");
        // Also catches a missing or non-text event name, which reads as empty.
        if (name.empty() || name.size() > 256) return refuse("invalid event name");
        // The self-tests' own report events (never registered in a normal run)
        // come from whichever window the test watches, granted events or not.
        if (kind == "emit" && services.extra_page_events.contains(name)) {
            services.events->deliver_from_page(window, name, field(request, "payload"));
            return answer(nullptr);
        }
        // A page's own events travel under the grant that lets it take part in events at all.
        std::string operation = kind == "unlisten" ? "event:unlisten" : "event:listen";
        // An emit passes two checks: the event:listen grant here, then the one for this event and
        // window below.
        if (!allowed(operation)) return refuse(acl_refusal(operation));
        if (kind == "listen") services.events->subscribe(window, name);
        if (kind == "unlisten") services.events->unsubscribe(window, name);
        if (kind == "emit") {
            // Back-end listeners act on what pages send, so each event comes only from the page it belongs to.
            if (!permissions.allows_page_event(name, window)) {
                return refuse(acl_refusal("event:emit"));
            }
            services.events->deliver_from_page(window, name, field(request, "payload"));
        }
        return answer(nullptr);
    }
    if (kind == "window" || kind == "webview") {
        std::string operation = text_field(request, "operation");
        const auto known = find_window_operation(kind, operation);
        // Names are matched against the table first, so a permission text is only ever built from
        // a known operation.
        if (!known) return refuse("unknown window operation");
        std::string permission = kind + ":" + operation;
        if (!allowed(permission)) return refuse(acl_refusal(permission));
        if (!services.window_operation) return refuse("window operations are not available");
        auto result = services.window_operation(window, *known, field(request, "value"));
        if (!result) return refuse(result.error());
        return answer(std::move(result).value());
    }
    if (kind == "open-url") {
        std::string url = text_field(request, "url");
        // The grant depends on the URL itself, not just on the operation, so the text checked must
        // be the one opened.
        if (!permissions.allows_url(url, window)) return refuse(acl_refusal("opener:open-url"));
        if (!services.open_url) return refuse("opening URLs is not available");
        return answer_status(services.open_url(url));
    }
    if (kind == "notification") {
        std::string operation = text_field(request, "operation");
        if (!kBridgeNotificationOperations.contains(operation)) return refuse("unknown notification operation");
        std::string permission = "notification:" + operation;
        if (!allowed(permission)) return refuse(acl_refusal(permission));
        // Both permission questions have fixed answers once the grant is checked; only "notify"
        // goes on to the service.
        if (operation == "is-permission-granted") return answer(true);
        if (operation == "request-permission") return answer("granted");
        json options = field(request, "value");
        if (!options.is_object()) return refuse("invalid notification");
        // A title or body that is missing or not a text becomes empty instead of causing a
        // refusal.
        platform::Notification notification{text_field(options, "title"), text_field(options, "body")};
        if (!services.notify) return refuse("notifications are not available");
        return answer_status(services.notify(notification));
    }
    refuse("unknown bridge request");
}

}  // namespace quorvel::shell
