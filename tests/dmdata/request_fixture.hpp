#pragma once
// The request command against fake REST and data hosts on 127.0.0.1 (TLS with
// the test CA), with the settings file and the key store in a temporary home.

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata.hpp"
#include "dmdata/dmdata_request.hpp"
#include "dmdata/telegram_fixtures.hpp"
#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "feeds/map_feeds.hpp"
#include "platform/credential_store.hpp"
#include "platform/scoped_environment.hpp"
#include "support/clock.hpp"
#include "test_support.hpp"

namespace quorvel::test {

struct DmdataRequestFixture {
    DmdataRequestFixture() {
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        env.set("XDG_DATA_HOME", (home.path() / "data").string());
        host.shell = shell;
        host.hub = std::make_shared<feeds::MapFeedHub>([] { return utc_now_ms(); });
        host.corrected_now = [] { return utc_now_ms(); };
        settings.rest_base = rest.origin() + "/v2";
        settings.data_base = data.origin();
        settings.ca_file = TestCa::instance().ca_file();
    }

    void store_key(const std::string& key = "abcdefgh") {
        EXPECT_TRUE(platform::credential_store().write("com.quorvel.weather", "dmdata-api-key-v1", key));
    }
    std::optional<std::string> stored_key() {
        auto key = platform::credential_store().read("com.quorvel.weather", "dmdata-api-key-v1");
        return key ? *key : std::nullopt;
    }

    dmdata::DmdataAnswer run(const std::string& action, const nlohmann::json& input = nlohmann::json(),
                             const std::string& window = "main") {
        return dmdata::dmdata_dispatch_action(state, host, settings, window, action, input);
    }
    // The error code of a run, or "(answered ...)" so that comparisons fail readably.
    std::string error_of(const std::string& action, const nlohmann::json& input = nlohmann::json()) {
        auto answer = run(action, input);
        return answer ? "(answered " + answer->dump() + ")" : answer.error();
    }

    std::filesystem::path settings_file() const {
        return home.path() / "config" / "com.quorvel.weather" / "dmdata.v1.json";
    }

    TempDir home;
    ScopedEnvironment env;
    FakeHttpServer rest;
    FakeHttpServer data;
    std::shared_ptr<dmdata::Dmdata> state = std::make_shared<dmdata::Dmdata>();
    std::shared_ptr<EventShell> shell = std::make_shared<EventShell>();
    dmdata::DmdataHost host;
    dmdata::DmdataRequestSettings settings;
};

// A list answer of the service: {"status":"ok","items":[...]} plus `extra` members.
inline std::string dmdata_list_body(const nlohmann::json& items,
                                    const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json body = extra;
    body["status"] = "ok";
    body["items"] = items;
    return body.dump();
}

// A telegram id of 96 hexadecimal digits, different for every `n`.
inline std::string dmdata_telegram_id(int n) {
    char prefix[17];
    std::snprintf(prefix, sizeof prefix, "%016x", static_cast<unsigned>(n));
    return std::string(prefix) + std::string(80, 'a');
}

}  // namespace quorvel::test
