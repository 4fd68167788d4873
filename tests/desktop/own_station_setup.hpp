#pragma once
// What real-window tests of the user's own station set up before the program
// starts: through the headless host on the same home folder, the station's XML
// and a SeedLink source at a local fake, connected automatically.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/seedlink_server.hpp"
#include "fakes/station_inventory.hpp"
#include "test_support.hpp"

namespace quorvel::test {

// Sends one command to the headless host and answers its answer line.
inline nlohmann::json call_host(IpcHostSession& host, int id, const std::string& command, const nlohmann::json& args) {
    using namespace std::chrono_literals;
    host.send(nlohmann::json{{"id", id}, {"command", command}, {"args", args}}.dump());
    return host.wait_for([id](const nlohmann::json& line) { return line.value("id", -1) == id; }, 120s);
}

// Imports the station's metadata (id 1), as the settings window's XML upload does.
inline void import_own_station_metadata(IpcHostSession& host) {
    const nlohmann::json imported =
        call_host(host, 1, "import_station_metadata", {{"fileName", "R1234.xml"}, {"xml", StationInventory{}.xml()}});
    ASSERT_EQ(imported.value("ok", false), true) << imported.dump() << host.standard_error();
}

// Imports the station's metadata and saves preferences that connect to the
// SeedLink fake on `port` by themselves, with `more_ui` added to the interface
// preferences; ids 1 and 2 are used.
inline void save_own_station(IpcHostSession& host, int port, const nlohmann::json& more_ui = nlohmann::json::object()) {
    import_own_station_metadata(host);
    if (::testing::Test::HasFatalFailure()) return;
    nlohmann::json preferences = {{"schemaVersion", 3},
                                  {"ui",
                                   {{"locale", "zh-CN"},
                                    {"stationAutoConnectEnabled", true},
                                    {"stationSeedLinkSource", {{"host", "127.0.0.1"}, {"port", port}}}}}};
    preferences["ui"].update(more_ui);
    const nlohmann::json saved = call_host(host, 2, "save_app_preferences", {{"preferences", preferences}});
    ASSERT_EQ(saved.value("ok", false), true) << saved.dump() << host.standard_error();
}

// Has the SeedLink fake `server` stream the own station (AM.R1234, location
// 00) live on its three channels.
inline void stream_own_station(FakeSeedLinkServer& server) {
    server.set_streamer(live_station_streamer("AM", "R1234", "00", {"EHZ", "EHE", "EHN"}));
}

// Through a headless host on `home`: the own station saved as save_own_station
// does, then whatever `more` asks of the host (ids from 3 on), then the host's
// clean exit. A failure stops there; the caller checks HasFatalFailure().
inline void set_up_own_station(const std::filesystem::path& home, int port,
                               const nlohmann::json& more_ui = nlohmann::json::object(),
                               const std::function<void(IpcHostSession&)>& more = {}) {
    IpcHostSession host(home);
    save_own_station(host, port, more_ui);
    if (::testing::Test::HasFatalFailure()) return;
    if (more) {
        more(host);
        if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_EQ(host.finish(), 0);
}

}  // namespace quorvel::test
