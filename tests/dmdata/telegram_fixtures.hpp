/*
 * Builds the input and records the output for telegram tests. A test changes the members it cares
 * about, turns the struct into an XML document, wraps that in the JSON report a decoder would
 * give, and passes it to the code under test. What that code sends to the windows lands in the
 * recording shell, which keeps both text and parsed JSON behind one mutex. Tests read a snapshot
 * or block until a matching event arrives, so events may come from another thread.
 */
#pragma once
// JMA XML early-warning telegrams in the agency's published format, built with
// the parts a test varies, and a shell that records the events it is sent.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace quorvel::test {

// The defaults agree with one another: 16:30:05+09:00 is the 07:30:05Z fixed in the Control part,
// ten seconds after the origin time. Values are pasted in without escaping, so a member may hold
// inner XML, and a literal ampersand or angle bracket must already be written as an entity.
struct EewTelegram {
    std::string title = "緊急地震速報（地震動予報）";
    std::string status = "通常";
    std::string report_date_time = "2026-12-14T16:30:05+09:00";
    std::string event_id = "20261214162955";
    std::string info_type = "発表";
    std::string serial = "1";
    std::string headline;  // inner XML of Head/Headline
    bool earthquake = true;
    std::string origin_time = "2026-12-14T16:29:55+09:00";
    std::string epicenter = "東京湾";
    // Latitude 35.7, longitude 139.8 and a height of -10000 metres, which is a depth of 10 km.
    std::string coordinate = "+35.7+139.8-10000/";
    std::string coordinate_description = "北緯３５．７度　東経１３９．８度　ごく浅い";
    std::string magnitude = "5.5";
    std::string condition;
    bool forecast = true;
    std::string forecast_from = "5弱";
    std::string forecast_to = "over";
    std::string long_period;  // inner XML of ForecastLgInt, when not empty
    std::string areas;        // extra XML inside Forecast (Pref/Area)
    std::string next_advisory;
};

inline std::string eew_telegram_xml(const EewTelegram& t) {
    std::string xml;
    // The literal starts with the declaration directly after the opening bracket, because XML
    // allows nothing before it, not even a line break.
    xml += R"(<?xml version="1.0" encoding="UTF-8"?>
<Report xmlns="http://xml.kishou.go.jp/jmaxml1/" xmlns:jmx="http://xml.kishou.go.jp/jmaxml1/" xmlns:jmx_add="http://xml.kishou.go.jp/jmaxml1/addition1/">
<Control>
<Title>)" + t.title + R"(</Title>
<DateTime>2026-12-14T07:30:05Z</DateTime>
<Status>)" + t.status + R"(</Status>
<EditorialOffice>気象庁本庁</EditorialOffice>
<PublishingOffice>気象庁</PublishingOffice>
</Control>
<Head xmlns="http://xml.kishou.go.jp/jmaxml1/informationBasis1/">
<Title>)" + t.title + R"(</Title>
<ReportDateTime>)" + t.report_date_time + R"(</ReportDateTime>
<TargetDateTime>)" + t.report_date_time + R"(</TargetDateTime>
<EventID>)" + t.event_id + R"(</EventID>
<InfoType>)" + t.info_type + R"(</InfoType>
<Serial>)" + t.serial + R"(</Serial>
<InfoKind>緊急地震速報</InfoKind>
<InfoKindVersion>1.0_1</InfoKindVersion>
<Headline>)" + t.headline + R"(</Headline>
</Head>
<Body xmlns="http://xml.kishou.go.jp/jmaxml1/body/seismology1/" xmlns:jmx_eb="http://xml.kishou.go.jp/jmaxml1/elementBasis1/">
)";
    if (t.earthquake) {
        xml += R"(<Earthquake>
<OriginTime>)" + t.origin_time + R"(</OriginTime>
<ArrivalTime>)" + t.origin_time + R"(</ArrivalTime>
<Hypocenter>
<Area>
<Name>)" + t.epicenter + R"(</Name>
<Code type="震央地名">341</Code>
<jmx_eb:Coordinate description=")" + t.coordinate_description + R"(" datum="日本測地系">)" + t.coordinate +
               R"(</jmx_eb:Coordinate>
</Area>
</Hypocenter>
<jmx_eb:Magnitude type="Mj" description="Ｍ５．５">)" + t.magnitude + R"(</jmx_eb:Magnitude>
)";
        if (!t.condition.empty()) xml += "<Condition>" + t.condition + "</Condition>\n";
        xml += "</Earthquake>\n";
    }
    if (t.forecast) {
        xml += R"(<Intensity>
<Forecast codeType="震度">
<ForecastInt bound="等級">
<From>)" + t.forecast_from + R"(</From>
<To>)" + t.forecast_to + R"(</To>
</ForecastInt>
)";
        // An empty member means that the element is absent, not that it is present without
        // content; the condition and the next advisory work the same way.
        if (!t.long_period.empty()) xml += "<ForecastLgInt bound=\"等級\">" + t.long_period + "</ForecastLgInt>\n";
        xml += t.areas;
        xml += "</Forecast>\n</Intensity>\n";
    }
    if (!t.next_advisory.empty()) xml += "<NextAdvisory>" + t.next_advisory + "</NextAdvisory>\n";
    xml += "</Body>\n</Report>\n";
    return xml;
}

// A decoded report as the decoder hands it on.
inline nlohmann::json eew_report(const std::string& type, const std::string& xml, const std::string& id = "tg-1") {
    return nlohmann::json{{"id", id},
                          {"classification", "eew.forecast"},
                          {"head", {{"type", type}, {"test", false}}},
                          {"xmlReport", nullptr},
                          {"format", "xml"},
                          {"body", xml}};
}

// Records every event sent to the windows.
class EventShell : public shell::Shell {
public:
    // The text keeps the exact characters sent, for tests on member order; the payload is the same
    // event parsed, for lookups.
    struct Event {
        std::string name;
        std::string text;
        nlohmann::json payload;
    };

    void post_to_channel(const std::string&, shell::ChannelId, std::string) override {}
    void emit_event(const std::string&, const std::string& name, std::string payload_json) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({name, payload_json, nlohmann::json::parse(payload_json)});
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    Status show_tray(shell::TrayMenu, std::function<void(const std::string&)>, std::function<void()>) override {
        return {};
    }
    // Runs the work before returning, on the caller's thread, so the caller must not hold a lock
    // that the work takes.
    void run_on_main(std::function<void()> work) override { work(); }
    void request_exit(std::optional<int>) override {}
    std::vector<std::string> window_labels() override { return {"main"}; }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until `count` events satisfy `wanted`; answers the last such event.
    std::optional<Event> wait_for(const std::function<bool(const nlohmann::json&)>& wanted,
                                  std::chrono::milliseconds timeout, std::size_t count = 1) const {
        std::unique_lock lock(mutex_);
        std::optional<Event> found;
        // The search starts from the first event on each wake-up, so events recorded before the
        // call count too; with a count of 2 the second match is answered. A timeout leaves the
        // result empty. The predicate runs under the mutex, so it must not call events().
        changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& event : events_) {
                if (wanted(event.payload) && ++seen == count) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

inline bool is_status(const nlohmann::json& payload, const std::string& status,
                      const nlohmann::json& error = nlohmann::json()) {
    // Kind is tested first, so a data event, which has no state, is not indexed. A null error
    // means that the error is not compared; it does not require the error to be null.
    return payload.value("kind", "") == "status" && payload["state"]["status"] == status &&
           (error.is_null() || payload["state"]["error"] == error);
}

}  // namespace quorvel::test
