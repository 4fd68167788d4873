// The request command's own rules: windows and action names, the request lock,
// connecting, disconnecting and forgetting, the settings file, and the bounded
// readers of the service's answers.

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_request.hpp"
#include "dmdata/request_fixture.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Shared input for the connect tests; each test that needs a change edits its own copy. It asks
// for enabled false on purpose: connect switches the client on whatever the input says, so the
// saved file and the answer both show true.
const json kOsakaConnect = json::parse(
    R"({"config":{"enabled":false,"region":"osaka","classifications":["eew.warning","eew.forecast"]},"apiKey":"abcdefgh"})");

// The developer-settings window is refused for "nonsense" as well as for real actions. Were the
// action name checked first, that entry would answer invalid_action, so the loop fixes the order
// of the two checks as well as the rule.
TEST(DmdataRequest, WindowRuleComesFirstAndActionNamesAreExact) {
    test::DmdataRequestFixture f;
    for (const char* action : {"status", "connect", "usage", "nonsense"}) {
        auto answer = f.run(action, json(), "developer-settings");
        ASSERT_FALSE(answer) << action;
        EXPECT_EQ(answer.error(), "forbidden_window") << action;
    }
    auto status = f.run("status", json(), "settings");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["status"], "disconnected");
    EXPECT_EQ((*status)["reports"], json::array());
    // Names are matched by case: "status" has just succeeded, while "Status" is refused.
    EXPECT_EQ(f.error_of("Status"), "invalid_action");
    EXPECT_EQ(f.error_of("USAGE"), "invalid_action");
}

TEST(DmdataRequest, ConnectSavesCompactSettingsAndStoresANewKey) {
    test::DmdataRequestFixture f;
    // Taken before the request, so that the later comparison shows connect itself raised the
    // signal that the running session watches.
    const auto signal_before = f.state->restart_signal.version();
    auto answer = f.run("connect", kOsakaConnect);
    ASSERT_TRUE(answer) << answer.error();
    // The comparison is byte for byte: no white space, members in the order enabled, region,
    // classifications, and no trace of the key, which goes to the credential store only.
    EXPECT_EQ(test::read_file(f.settings_file()),
              R"({"enabled":true,"region":"osaka","classifications":["eew.warning","eew.forecast"]})");
    EXPECT_EQ((*answer)["credentialRevision"], 1);
    EXPECT_EQ((*answer)["hasKey"], true);
    EXPECT_EQ((*answer)["status"], "connecting");
    EXPECT_EQ((*answer)["config"]["enabled"], true);
    EXPECT_EQ(f.stored_key(), "abcdefgh");
    EXPECT_GT(f.state->restart_signal.version(), signal_before);
    EXPECT_TRUE(f.shell->wait_for([](const json& p) { return test::is_status(p, "connecting"); }, 5s));
    // Written beside the file and renamed over it: nothing is left behind.
    EXPECT_FALSE(std::filesystem::exists(f.settings_file().parent_path() / "dmdata.v1.quorvel-next"));

    // Without a new key the stored one stays and the revision does not move.
    for (const json& key : {json(""), json(nullptr), json(12)}) {
        // An empty string, null and a number all count as "no new key given" and not as
        // invalid_key. The region changes from osaka to tokyo so that the file can show the
        // settings were still saved.
        json input = kOsakaConnect;
        input["apiKey"] = key;
        input["config"]["region"] = "tokyo";
        auto again = f.run("connect", input);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ((*again)["credentialRevision"], 1);
    }
    EXPECT_EQ(test::read_file(f.settings_file()),
              R"({"enabled":true,"region":"tokyo","classifications":["eew.warning","eew.forecast"]})");
}

// One good connect sets the baseline, then refused ones follow. The file, the stored key and the
// revision are compared with that baseline only after both loops, so a single refused call that
// wrote anything would show.
TEST(DmdataRequest, ConnectRefusesBadKeysAndSettingsWithoutChangingAnything) {
    test::DmdataRequestFixture f;
    ASSERT_TRUE(f.run("connect", kOsakaConnect));
    const std::string saved = test::read_file(f.settings_file());
    struct Case {
        std::string key;
        std::string error;
    };
    // The first two keys are 7 and 513 characters, one outside each end of the allowed 8 to 512.
    // The others have a permitted length, so only their content can fail them: a space, a colon,
    // the control byte 0x7f, and a two-byte UTF-8 letter.
    const std::vector<Case> cases = {
        {"abcdefg", "invalid_key"},          {std::string(513, 'k'), "invalid_key"},
        {"abcd efgh", "invalid_key"},        {"abcd:efgh", "invalid_key"},
        {"abcdefg\x7f", "invalid_key"},      {"abcdefg\xc3\xa9", "invalid_key"},
    };
    for (const auto& c : cases) {
        json input = kOsakaConnect;
        input["apiKey"] = c.key;
        // "auto" is a valid region that differs from the saved "osaka". If the settings were
        // written before the key was checked, the file comparison below would fail.
        input["config"]["region"] = "auto";
        EXPECT_EQ(f.error_of("connect", input), c.error) << c.key;
    }
    // Here the key is valid and new, so the settings are the only thing wrong. In turn: a region
    // in the wrong case, no classifications, a repeated one, the member absent, and null in place
    // of the object. The stored key must still be the old one, so settings are checked before a
    // key is stored.
    for (const char* config : {R"({"enabled":true,"region":"Tokyo","classifications":["eew.forecast"]})",
                               R"({"enabled":true,"region":"auto","classifications":[]})",
                               R"({"enabled":true,"region":"auto","classifications":["eew.forecast","eew.forecast"]})",
                               R"({"enabled":true,"region":"auto"})", "null"}) {
        json input = kOsakaConnect;
        input["config"] = json::parse(config);
        input["apiKey"] = "zzzzzzzz";
        EXPECT_EQ(f.error_of("connect", input), "invalid_config") << config;
    }
    EXPECT_EQ(test::read_file(f.settings_file()), saved);
    EXPECT_EQ(f.stored_key(), "abcdefgh");
    EXPECT_EQ((*f.run("status"))["credentialRevision"], 1);

    // Both ends of the permitted form, in length and in character: 8 times '!', the first visible
    // ASCII character, and 512 times '~', the last one.
    for (const std::string& key : {std::string(8, '!'), std::string(512, '~')}) {
        json input = kOsakaConnect;
        input["apiKey"] = key;
        ASSERT_TRUE(f.run("connect", input)) << key.size();
        EXPECT_EQ(f.stored_key(), key);
    }
}

TEST(DmdataRequest, ConnectWithoutAnyKeyLeavesTheSettingsFileAlone) {
    test::DmdataRequestFixture f;
    json input = kOsakaConnect;
    // Removes the member altogether, a further way of giving no key beside the empty, null and
    // numeric values. With nothing stored either, connect has to stop before it writes the
    // settings.
    input.erase("apiKey");
    EXPECT_EQ(f.error_of("connect", input), "missing_key");
    EXPECT_FALSE(std::filesystem::exists(f.settings_file()));
}

TEST(DmdataRequest, DisconnectKeepsTheKeyAndForgetClearsItButNotTheCounter) {
    test::DmdataRequestFixture f;
    ASSERT_TRUE(f.run("connect", kOsakaConnect));
    {
        // The inner state is only touched under its lock. The block ends before the next request
        // runs, so the test does not hold the lock against the code it is calling.
        std::lock_guard lock(f.state->lock);
        f.state->inner.received = 7;
        f.state->inner.known_socket_ids = {"42"};
        f.state->inner.history_items.push_back({"x", std::make_shared<const json>(json::object()), 0});
    }
    auto disconnected = f.run("disconnect");
    ASSERT_TRUE(disconnected) << disconnected.error();
    // Only enabled changes. Region and classifications stay, so a later connect can start from the
    // same choices.
    EXPECT_EQ(test::read_file(f.settings_file()),
              R"({"enabled":false,"region":"osaka","classifications":["eew.warning","eew.forecast"]})");
    EXPECT_EQ((*disconnected)["status"], "disconnected");
    EXPECT_EQ((*disconnected)["hasKey"], true);
    EXPECT_EQ(f.stored_key(), "abcdefgh");
    {
        std::lock_guard lock(f.state->lock);
        // Disconnecting keeps the known socket ids and the history items; the same two are checked
        // again after forget, which empties them.
        EXPECT_EQ(f.state->inner.known_socket_ids.size(), 1u);
        EXPECT_EQ(f.state->inner.history_items.size(), 1u);
    }

    auto forgotten = f.run("forget");
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_EQ((*forgotten)["hasKey"], false);
    // Removing the key counts as a change of credentials, so the revision goes from 1 to 2, while
    // the received counter set to 7 above is left as it was.
    EXPECT_EQ((*forgotten)["credentialRevision"], 2);
    EXPECT_EQ((*forgotten)["received"], 7);
    EXPECT_EQ(f.stored_key(), std::nullopt);
    {
        std::lock_guard lock(f.state->lock);
        EXPECT_TRUE(f.state->inner.known_socket_ids.empty());
        EXPECT_TRUE(f.state->inner.history_items.empty());
    }
    // Forgetting again, with no key stored, still succeeds.
    EXPECT_TRUE(f.run("forget"));
    // Without a key every network action says so before reading its input.
    EXPECT_EQ(f.error_of("history_read", json{{"id", "not an id"}}), "missing_key");
    EXPECT_EQ(f.error_of("close_socket", json{{"socketId", -1}}), "missing_key");
    EXPECT_EQ(f.error_of("history_list", json{{"start", "2024-3-01"}}), "missing_key");
    EXPECT_EQ(f.error_of("usage"), "missing_key");
    // Each input above is malformed or absent, yet the answer was missing_key and the fake service
    // saw no request, so the key check comes before both parsing and sending.
    EXPECT_EQ(f.rest.requests().size(), 0u);
}

TEST(DmdataRequest, DisconnectWithoutTheSettingsFolderChangesNothing) {
    test::DmdataRequestFixture f;
    {
        std::lock_guard lock(f.state->lock);
        // Set directly in memory, without a connect, so the settings folder was never made.
        // Disconnect does not make it: the save fails with config_store, and the in-memory flag
        // stays true because it may not run ahead of the file.
        f.state->inner.config.enabled = true;
    }
    EXPECT_EQ(f.error_of("disconnect"), "config_store");
    EXPECT_FALSE(std::filesystem::exists(f.settings_file().parent_path()));
    EXPECT_EQ((*f.run("status"))["config"]["enabled"], true);
}

// The usage request is parked inside the fake service while it holds the request lock. Two more
// requests queue behind it, status is asked in the meantime, and then the fake is released and the
// order of the answers is compared.
TEST(DmdataRequest, StatusAnswersWhileAnotherActionHoldsTheLockAndOthersWaitInOrder) {
    test::DmdataRequestFixture f;
    f.store_key();
    // The contract list is held at the fake until the test lets it go.
    std::promise<void> arrived;
    std::promise<void> release;
    // A shared_future can be copied into the route's lambda, which a plain future cannot. The
    // arrived promise may be set only once, so this route is good for a single contract request.
    std::shared_future<void> released = release.get_future().share();
    f.rest.route("/v2/contract", [&arrived, released](const test::FakeRequest&) {
        arrived.set_value();
        released.wait();
        return test::FakeResponse{.body = test::dmdata_list_body(json::array())};
    });
    f.rest.route("/v2/socket", test::FakeResponse{.body = test::dmdata_list_body(json::array())});

    std::mutex order_lock;
    std::vector<std::string> order;
    std::promise<void> all_done;
    // Must equal the number of requests sent with record below. The callback that brings it to
    // zero sets all_done, and a promise set twice would throw.
    std::atomic<int> remaining = 3;
    auto record = [&](std::string name) {
        // The name is copied because the callback runs after record has returned. Everything else
        // is held by reference, so the test has to wait for all three callbacks before its locals
        // go away.
        return [&, name](DmdataAnswer) {
            {
                std::lock_guard lock(order_lock);
                order.push_back(name);
            }
            if (--remaining == 0) all_done.set_value();
        };
    };
    dmdata_request_async(f.state, f.host, f.settings, "main", "usage", json(), record("usage"));
    // Waiting for the request to reach the fake proves that usage already holds the lock. Without
    // this the next two could get in first and the expected order would depend on thread timing.
    ASSERT_EQ(arrived.get_future().wait_for(30s), std::future_status::ready);
    dmdata_request_async(f.state, f.host, f.settings, "settings", "disconnect", json(), record("disconnect"));
    dmdata_request_async(f.state, f.host, f.settings, "main", "unknown", json(), record("unknown"));

    // The release comes only further down, so if status needed the request lock this call could
    // not return. The unknown action does need it: it waits its turn although its name is going to
    // be refused.
    auto status = f.run("status", json(), "settings");
    ASSERT_TRUE(status);
    {
        std::lock_guard lock(order_lock);
        EXPECT_TRUE(order.empty());
    }
    EXPECT_TRUE(f.state->request_lock.held());
    release.set_value();

    ASSERT_EQ(all_done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"usage", "disconnect", "unknown"}));
}

// Readers ----------------------------------------------------------------------

std::string padded_list_body(std::size_t size) {
    std::string body = R"({"status":"ok","items":[],"pad":")";
    const std::string tail = "\"}";
    // The fixed parts take 33 and 2 bytes, so a body of 1,048,576 bytes gets 1,048,541 letters of
    // padding. A size under 35 would wrap around in the unsigned subtraction.
    body += std::string(size - body.size() - tail.size(), 'p');
    body += tail;
    return body;
}

TEST(DmdataRequest, ListReadersKeepTheirLimitsAndShapes) {
    test::DmdataRequestFixture f;
    HttpClient client(HttpClientOptions{f.settings.ca_file});
    const DmdataActionContext action{client, f.settings, "abcdefgh"};
    // Registers the answer under /v2/list, builds the request, and sends it through one of the two
    // readers. The result is flattened to "ok" or the error code so that each case compares one
    // string.
    auto list_of = [&](test::FakeResponse response, bool history) {
        f.rest.route("/v2/list", std::move(response));
        auto request = dmdata_action_request(action, "GET", "/list");
        auto answer = history ? parse_dmdata_history_list(action, request) : parse_dmdata_management_list(action, request);
        return answer ? std::string("ok") : answer.error();
    };
    struct Case {
        std::string name;
        test::FakeResponse response;
        bool history;
        std::string expected;
    };
    // The management reader stops above 1 MiB with invalid_response, the history reader above 8
    // MiB with response_too_large. The chunked case carries no Content-Length, so the limit has to
    // hold on the bytes received. The 404 case has a well-formed "ok" body, which shows that the
    // HTTP status is judged before the body.
    const std::vector<Case> cases = {
        {"1 MiB exactly", {.body = padded_list_body(1'048'576)}, false, "ok"},
        {"1 MiB and a byte", {.body = padded_list_body(1'048'577)}, false, "invalid_response"},
        {"1 MiB and a byte, chunked", {.body = padded_list_body(1'048'577), .chunked = true}, false, "invalid_response"},
        {"8 MiB exactly", {.body = padded_list_body(8'388'608)}, true, "ok"},
        {"8 MiB and a byte", {.body = padded_list_body(8'388'609)}, true, "response_too_large"},
        {"status in other case", {.body = R"({"status":"OK","items":[]})"}, false, "invalid_response"},
        {"no status", {.body = R"({"items":[]})"}, false, "invalid_response"},
        {"items an object", {.body = R"({"status":"ok","items":{}})"}, true, "invalid_response"},
        {"trailing text", {.body = R"({"status":"ok","items":[]} x)"}, false, "invalid_response"},
        {"not found", {.status = 404, .body = R"({"status":"ok","items":[]})"}, false, "http_404"},
        {"unavailable", {.status = 503}, true, "http_503"},
        {"redirect not followed", {.status = 302, .headers = {{"Location", "/v2/other"}}}, false, "http_302"},
    };
    for (const auto& c : cases) EXPECT_EQ(list_of(c.response, c.history), c.expected) << c.name;
    // The Base64 text of "abcdefgh:", the key followed by a colon.
    EXPECT_EQ(*f.rest.requests().back().header("Authorization"), "Basic YWJjZGVmZ2g6");
    EXPECT_EQ(f.rest.request_count("/v2/other"), 0u);

    // A closed port is a transport failure.
    DmdataRequestSettings closed = f.settings;
    closed.rest_base = "https://127.0.0.1:1/v2";
    const DmdataActionContext nowhere{client, closed, "abcdefgh"};
    auto refused = parse_dmdata_management_list(nowhere, dmdata_action_request(nowhere, "GET", "/list"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "network");
}

TEST(DmdataRequest, QueryPairsAreFormEncodedInOrder) {
    // Space becomes "+", so a literal "+" must become %2B. The characters * - . _ stay as they
    // are, but "~" is encoded as %7E, unlike in ordinary percent-encoding of URLs. Hex digits are
    // in upper case.
    EXPECT_EQ(dmdata_form_encode({{"datetime", "2024-03-01T00:00:00~2024-03-02T00:00:00"}, {"a b", "+/=*-._"}}),
              "datetime=2024-03-01T00%3A00%3A00%7E2024-03-02T00%3A00%3A00&a+b=%2B%2F%3D*-._");
}

}  // namespace
}  // namespace quorvel::dmdata
