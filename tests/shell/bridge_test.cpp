// The native side of the page bridge: every request checked for the calling window.

#include <gtest/gtest.h>

#include <utility>

#include "core/dispatcher.hpp"
#include "shell/bridge.hpp"

namespace quorvel::shell {
namespace {

using nlohmann::json;

// The permission table is a real one, while the services behind it are lambdas that record what
// reaches them. A request refused by the bridge therefore leaves no entry in the vectors, which is
// how the tests tell a refusal from a call that went through.
class Bridge : public ::testing::Test {
protected:
    PermissionTable permissions = PermissionTable::build(
        app::registered_command_names(), {"https://weather.example/", "https://account.example/login#launch=*"});
    EventRegistry events;
    std::vector<std::string> operations;
    std::vector<std::string> opened;
    std::vector<std::string> notified;
    BridgeServices services;

    // The services hold pointers to fixture members and lambdas that capture this, so they may be
    // used only while the fixture lives.
    void SetUp() override {
        services.permissions = &permissions;
        // Returning false means that no such command exists, and the bridge turns that into the
        // "not found" error; returning true means that the resolver has the answer. std::get
        // throws unless the payload arrived as JSON.
        services.invoke = [](Invocation&& invocation) {
            if (invocation.command != "get_runtime_info") return false;
            invocation.resolver.resolve(json{{"echo", std::get<json>(invocation.payload)}});
            return true;
        };
        services.events = &events;
        // Records "window:operation" for each call that passed the grants. The value differs by
        // operation, true for is_visible and null for the rest, so that a test can see the
        // service's answer come back to the page.
        services.window_operation = [this](const std::string& window, WindowOperation operation,
                                           const json&) -> Result<json> {
            operations.push_back(window + ":" + std::string(window_operation_name(operation)));
            return json(operation == WindowOperation::is_visible ? json(true) : json(nullptr));
        };
        services.open_url = [this](const std::string& url) -> Status {
            opened.push_back(url);
            return {};
        };
        services.notify = [this](const platform::Notification& notification) -> Status {
            notified.push_back(notification.title);
            return {};
        };
    }

    // A json object cannot hold the same key twice and always dumps to valid text, so broken
    // requests have to go through send_text.
    json send(const std::string& window, const json& request) { return send_text(window, request.dump()); }

    // The reply is looked at as soon as route_bridge_message returns, so the bridge has to answer
    // within that call. If it doesn't, the test fails here and gets a null json instead of reading
    // an empty optional.
    json send_text(const std::string& window, const std::string& text) {
        std::optional<std::string> answer;
        route_bridge_message(services, window, text, [&](std::string reply) { answer = std::move(reply); });
        EXPECT_TRUE(answer) << "no answer";
        return answer ? json::parse(*answer) : json();
    }

    static json error(const std::string& text) { return json{{"ok", false}, {"error", text}}; }
};

TEST_F(Bridge, CommandCallsTakeTheShellsRoad) {
    EXPECT_EQ(send("main", {{"kind", "invoke"}, {"command", "get_runtime_info"}, {"payload", {{"a", 1}}}}),
              (json{{"ok", true}, {"value", {{"echo", {{"a", 1}}}}}}));
    EXPECT_EQ(send("main", {{"kind", "invoke"}, {"command", "quorvel_self_test_probe"}, {"payload", json::object()}}),
              error("Command quorvel_self_test_probe not found"));
    // The fake service knows this command and would have answered it, so the error shows that the
    // window's grant is checked before the service is called.
    EXPECT_EQ(send("eew-test", {{"kind", "invoke"}, {"command", "get_runtime_info"}}),
              error("Command get_runtime_info not allowed by ACL"));
}

TEST_F(Bridge, EventsNeedTheEventGrant) {
    std::vector<std::string> heard;
    // A listener on the native side, told which window emitted; heard collects what was let
    // through.
    events.add_listener("self-detected-presented", [&](const std::string& window, const json& payload) {
        heard.push_back(window + ":" + payload.dump());
    });
    EXPECT_EQ(send("main", {{"kind", "listen"}, {"event", "quorvel-dmdata"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    // Subscriptions are kept per window and event, and unlisten takes back just what listen added.
    EXPECT_TRUE(events.subscribed("main", "quorvel-dmdata"));
    EXPECT_EQ(send("main", {{"kind", "unlisten"}, {"event", "quorvel-dmdata"}})["ok"], true);
    EXPECT_FALSE(events.subscribed("main", "quorvel-dmdata"));
    EXPECT_EQ(
        send("main", {{"kind", "emit"}, {"event", "self-detected-presented"}, {"payload", {{"enabled", false}}}})["ok"],
        true);
    EXPECT_EQ(heard, (std::vector<std::string>{"main:{\"enabled\":false}"}));

    EXPECT_EQ(send("lightweight-eew", {{"kind", "listen"}, {"event", "quorvel-dmdata"}}),
              error("Command event:listen not allowed by ACL"));
    // The request is an emit, yet the error names event:listen: the general event grant is checked
    // before the one for emitting.
    EXPECT_EQ(send("eew-test", {{"kind", "emit"}, {"event", "self-detected-presented"}}),
              error("Command event:listen not allowed by ACL"));
    // Taking part in events is not leave to send any: "settings" listens but may not feed the main page's listeners.
    EXPECT_EQ(send("settings", {{"kind", "listen"}, {"event", "quorvel-dmdata"}})["ok"], true);
    EXPECT_EQ(send("settings", {{"kind", "emit"}, {"event", "self-detected-presented"}}),
              error("Command event:emit not allowed by ACL"));
    // The grant to emit goes by event name: the same window was allowed self-detected-presented
    // above.
    EXPECT_EQ(send("main", {{"kind", "emit"}, {"event", "map-feed-update"}}),
              error("Command event:emit not allowed by ACL"));
    // Still the single entry from the permitted emit, so none of the refused ones reached the
    // listener.
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(send("main", {{"kind", "listen"}, {"event", ""}}), error("invalid event name"));
}

TEST_F(Bridge, WindowOperationsFollowTheGrantsOfEachWindow) {
    EXPECT_EQ(send("main", {{"kind", "window"}, {"operation", "is-visible"}}), (json{{"ok", true}, {"value", true}}));
    EXPECT_EQ(send("lightweight-eew", {{"kind", "window"}, {"operation", "close"}})["ok"], true);
    // Grants are given per operation: this window has just closed itself but may not minimize.
    EXPECT_EQ(send("lightweight-eew", {{"kind", "window"}, {"operation", "minimize"}}),
              error("Command window:minimize not allowed by ACL"));
    EXPECT_EQ(send("developer-settings", {{"kind", "webview"}, {"operation", "set-zoom"}, {"value", 1.25}})["ok"],
              true);
    // A name is known only with its own kind.
    const std::pair<const char*, const char*> unknown[] = {{"window", "explode"}, {"window", "set-zoom"}, {"webview", "close"}};
    // set-zoom belongs to webview and close to window, so swapping the kinds makes both names
    // unknown. The error is the one for unknown names and not a refusal by grant.
    for (const auto& [kind, operation] : unknown) {
        EXPECT_EQ(send("main", {{"kind", kind}, {"operation", operation}}), error("unknown window operation"))
            << kind << ":" << operation;
    }
    // Three requests reached the service, in the order sent; the refused and unknown ones left no
    // trace.
    EXPECT_EQ(operations,
              (std::vector<std::string>{"main:is-visible", "lightweight-eew:close", "developer-settings:set-zoom"}));
}

TEST_F(Bridge, UrlsOpenOnlyWithinTheScope) {
    // Matches login#launch=* with abc in place of the star.
    EXPECT_EQ(send("main", {{"kind", "open-url"}, {"url", "https://account.example/login#launch=abc"}})["ok"], true);
    EXPECT_EQ(send("settings", {{"kind", "open-url"}, {"url", "https://weather.example/"}})["ok"], true);
    // The first differs from an entry that has no star, the second lacks the #launch= part in
    // front of the star, and the third matches neither entry.
    for (const char* url : {"https://weather.example/other", "https://account.example/login", "file:///etc/passwd"}) {
        EXPECT_EQ(send("main", {{"kind", "open-url"}, {"url", url}}),
                  error("Command opener:open-url not allowed by ACL"))
            << url;
    }
    // The address is in the scope and opened for "settings" above, so the window needs a grant of
    // its own besides the address.
    EXPECT_EQ(send("developer-settings", {{"kind", "open-url"}, {"url", "https://weather.example/"}}),
              error("Command opener:open-url not allowed by ACL"));
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://account.example/login#launch=abc", "https://weather.example/"}));
}

TEST_F(Bridge, NotificationsFollowTheirGrants) {
    // The fixture supplies no service for this question, and notified stays empty.
    EXPECT_EQ(send("settings", {{"kind", "notification"}, {"operation", "is-permission-granted"}})["value"], true);
    // Being allowed to ask about the permission does not include being allowed to notify.
    EXPECT_EQ(send("settings", {{"kind", "notification"}, {"operation", "notify"}, {"value", {{"title", "t"}}}}),
              error("Command notification:notify not allowed by ACL"));
    EXPECT_EQ(send("main", {{"kind", "notification"}, {"operation", "notify"}, {"value", {{"title", "t"}}}})["ok"],
              true);
    EXPECT_EQ(notified, (std::vector<std::string>{"t"}));
}

TEST_F(Bridge, MalformedRequestsAreRefused) {
    EXPECT_EQ(send_text("main", "not json"), error("invalid bridge request"));
    EXPECT_EQ(send_text("main", "[1]"), error("invalid bridge request"));
    // nlohmann::json by default keeps one value of a repeated key without complaint, so the bridge
    // has to look for duplicates itself to give this error.
    EXPECT_EQ(send_text("main", R"({"kind":"invoke","kind":"emit"})"), error("invalid bridge request"));
    // Well-formed JSON with an unknown kind gets a different error from text that cannot be read
    // as a request.
    EXPECT_EQ(send("main", {{"kind", "teleport"}}), error("unknown bridge request"));
}

TEST(BridgeScripts, CarryTextsAsJsonLiterals) {
    // The quote inside the event name comes out as \" so the rest of the name stays within the
    // first argument. The payload is already serialized and goes in as it is.
    EXPECT_EQ(event_delivery_script("a\");alert(1);//", json({{"x", "</script>"}}).dump()),
              "window.__QUORVEL_INBOUND__&&window.__QUORVEL_INBOUND__.event(\"a\\\");alert(1);//\","
              "{\"x\":\"</script>\"});");
    // This overload has no message number; the one with three arguments adds it as the last
    // argument. The leading && makes the script do nothing on a page without the inbound object.
    EXPECT_EQ(channel_delivery_script(7, json::array({1, 2}).dump()),
              "window.__QUORVEL_INBOUND__&&window.__QUORVEL_INBOUND__.channel(7,[1,2]);");
    EXPECT_NE(bridge_script("k").find("__QUORVEL__"), std::string::npos);
}

TEST(BridgeScripts, OnlyRequestsThatCarryTheWindowsFrameKeyPass) {
    auto key = new_frame_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->size(), 48u);
    // Each call makes a new key, so the script and the check must be given the same one.
    EXPECT_NE(*key, *new_frame_key());
    const std::string script = bridge_script(*key);
    // The key stands in the script as a quoted literal, and its placeholder must be gone
    // completely.
    EXPECT_NE(script.find("\"" + *key + "\""), std::string::npos);
    EXPECT_EQ(script.find("@QUORVEL_FRAME_KEY@"), std::string::npos);

    const std::string request = R"({"kind":"invoke","command":"get_runtime_info"})";
    // The key goes directly in front of the request with no separator, and stripping it gives back
    // the request unchanged.
    EXPECT_EQ(strip_frame_key(*key + request, *key), request);
    EXPECT_EQ(strip_frame_key(request, *key), std::nullopt);
    // With 47 of the 48 characters the comparison runs into the opening brace of the request and
    // fails.
    EXPECT_EQ(strip_frame_key(key->substr(0, 47) + request, *key), std::nullopt);
    EXPECT_EQ(strip_frame_key(request, ""), std::nullopt);
}

}  // namespace
}  // namespace quorvel::shell
