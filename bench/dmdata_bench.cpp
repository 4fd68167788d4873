// The DMDATA telegram road: a 30 KB gzip+Base64 VXSE45 from the WebSocket to the
// "data" event (decode, hand-off, JMA XML reader, map EEW store), against the
// floor of zlib inflate plus pugixml load of the same body; and the hand-off's
// locked section with 2048 remembered ids and 100 queued reports.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <pugixml.hpp>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata.hpp"
#include "dmdata/dmdata_decode.hpp"
#include "dmdata/dmdata_handoff.hpp"
#include "dmdata/dmdata_session.hpp"
#include "dmdata/telegram_fixtures.hpp"
#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "feeds/map_feeds.hpp"
#include "platform/credential_store.hpp"
#include "support/base64.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"
#include "test_support.hpp"

namespace {

using namespace quorvel;
using nlohmann::json;
using namespace std::chrono_literals;

// A VXSE45 of about 30 KB: the forecast lists enough areas.
std::string large_vxse45() {
    test::EewTelegram telegram;
    telegram.report_date_time = format_rfc3339_ms((utc_now_ms() / 1000) * 1000);
    std::string areas = "<Pref><Name>東京都</Name><Code>13</Code>\n";
    int index = 0;
    while (areas.size() < 28'000) {
        areas += "<Area><Name>地域" + std::to_string(index) + "</Name><Code>" + std::to_string(300 + index) +
                 "</Code><Category><Kind><Name>緊急地震速報（警報）</Name><Code>10</Code></Kind></Category>"
                 "<ForecastInt bound=\"等級\"><From>5-</From><To>5-</To></ForecastInt></Area>\n";
        ++index;
    }
    telegram.areas = areas + "</Pref>\n";
    return test::eew_telegram_xml(telegram);
}

json data_message(const std::string& id, const std::string& body_base64) {
    return json{{"type", "data"},          {"version", "2.0"},  {"classification", "eew.forecast"},
                {"id", id},                {"head", {{"type", "VXSE45"}, {"test", false}}},
                {"format", "xml"},         {"compression", "gzip"}, {"encoding", "base64"},
                {"body", body_base64}};
}

// Counts "data" events without keeping them, so the harness costs the same at
// every iteration.
class DataEventCounter : public test::EventShell {
public:
    void emit_event(const std::string& window, const std::string& name, std::string payload) override {
        if (payload.starts_with(R"({"kind":"data")")) {
            {
                std::lock_guard lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
            return;
        }
        test::EventShell::emit_event(window, name, std::move(payload));
    }
    bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

void BM_DmdataSocketToDataEvent(benchmark::State& bench) {
    const std::string xml = large_vxse45();
    const std::string body = base64_encode_standard(test::gzip_compress(xml));

    test::TempDir home;
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    (void)platform::credential_store().write("com.quorvel.weather", "dmdata-api-key-v1", "abcdefgh");

    test::FakeHttpServer rest;
    rest.route("/v2/socket", test::FakeResponse{
                                 .body = R"({"status":"ok","websocket":{"id":1,"url":"wss://ws.localhost/v2/websocket?ticket=t"}})"});
    test::FakeWebSocketServer::Options socket_options;
    socket_options.on_open = [](const test::FakeRequest&) { return std::vector<std::string>{R"({"type":"start"})"}; };
    test::FakeWebSocketServer socket(socket_options);

    auto state = std::make_shared<dmdata::Dmdata>();
    state->inner.config = dmdata::DmdataConfig{true, "tokyo", {"eew.forecast"}};
    auto shell = std::make_shared<DataEventCounter>();
    dmdata::DmdataHost host{shell, std::make_shared<feeds::MapFeedHub>([] { return utc_now_ms(); }),
                            [] { return utc_now_ms(); }};
    dmdata::DmdataSessionSettings settings;
    settings.rest_base = "https://localhost:" + std::to_string(rest.port()) + "/v2";
    // Region "tokyo" connects to the fake's own port, so no private network is needed.
    settings.region_hosts = {"127.0.0.1:" + std::to_string(socket.port()), "a", "b", "c", "d", "e"};
    settings.ca_file = test::TestCa::instance().ca_file();
    auto session = dmdata::spawn_dmdata_socket(state, host, settings);
    if (!shell->wait_for([](const json& p) { return test::is_status(p, "connected"); }, 30s)) {
        bench.SkipWithError("the session did not connect");
        session->stop();
        return;
    }

    std::size_t sent = 0;
    for (auto _ : bench) {
        const std::string id = "tg-" + std::to_string(++sent);
        socket.send_text(data_message(id, body).dump());
        if (!shell->wait_for_count(sent, 30s)) bench.SkipWithError("no data event");
    }
    bench.counters["bodyBytes"] = static_cast<double>(xml.size());
    session->stop();
    session->wait_stopped(10s);
}
BENCHMARK(BM_DmdataSocketToDataEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor the road is compared with: inflate and parse only.
void BM_DmdataInflateAndXmlLoad(benchmark::State& bench) {
    const std::string xml = large_vxse45();
    const std::string gz = test::gzip_compress(xml);
    for (auto _ : bench) {
        auto inflated = dmdata::gunzip_telegram_body(gz);
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(inflated->data(), inflated->size()));
    }
    bench.counters["bodyBytes"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_DmdataInflateAndXmlLoad)->Unit(benchmark::kMicrosecond);

// The hand-off with full queues: a repeated id (the locked id scan alone, the id
// found last of 2048) and a new one (scan, counters, queue update, event).
void BM_DmdataHandoffFullQueues(benchmark::State& bench) {
    const bool repeated = bench.range(0) == 1;
    dmdata::Dmdata state;
    dmdata::DmdataHost host{nullptr, nullptr, [] { return utc_now_ms(); }};
    auto report = [](const std::string& id) {
        return json{{"id", id},           {"classification", "telegram.earthquake"}, {"head", nullptr},
                    {"xmlReport", nullptr}, {"format", "xml"}, {"body", std::string(2000, 'x')}};
    };
    for (std::size_t i = 0; i < dmdata::kMaxSeenTelegramIds; ++i)
        dmdata::dmdata_telegram_to_eew_record(state, host, report("id-" + std::to_string(i)));
    const std::string last = "id-" + std::to_string(dmdata::kMaxSeenTelegramIds - 1);
    std::size_t next = dmdata::kMaxSeenTelegramIds;
    for (auto _ : bench) {
        dmdata::dmdata_telegram_to_eew_record(state, host, report(repeated ? last : "id-" + std::to_string(next++)));
    }
}
BENCHMARK(BM_DmdataHandoffFullQueues)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
