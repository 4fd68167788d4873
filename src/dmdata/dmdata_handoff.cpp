/*
 * Takes a decoded telegram through a fixed chain. The receive time is written into it, then its id
 * is checked and recorded in one locked step together with a copy and the counters, and only a
 * telegram that passes goes on to the EEW reader. A record made from it is offered to the hub's
 * store under a fingerprint, and a snapshot goes out only if the store reports a change. The event
 * is sent in either case.
 */
#include "dmdata/dmdata_handoff.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata_eew.hpp"
#include "feeds/map_eew.hpp"
#include "feeds/map_eew_publish.hpp"
#include "feeds/map_feeds.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

// The replace handler writes a replacement character for invalid UTF-8, where the default handler
// would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Steps under the state's lock. False when the id was seen already.
bool remember_report(Dmdata& state, const json& report, std::size_t size) {
    auto id_member = report.find("id");
    const std::string id = id_member != report.end() && id_member->is_string() ? id_member->get<std::string>() : "";
    auto copy = std::make_shared<const json>(report);  // made before the lock is taken
    // The search and the insert share one lock, so two threads bringing the same id cannot both
    // pass.
    std::lock_guard lock(state.lock);
    DmdataInner& inner = state.inner;
    if (std::find(inner.seen_telegram_ids.begin(), inner.seen_telegram_ids.end(), id) != inner.seen_telegram_ids.end())
        return false;
    inner.seen_telegram_ids.push_back(id);
    while (inner.seen_telegram_ids.size() > kMaxSeenTelegramIds) inner.seen_telegram_ids.pop_front();
    ++inner.received;
    inner.last_received_at = report.at("receivedAt").get<std::string>();
    inner.recent_report_bytes += size;
    inner.recent_reports.emplace_back(std::move(copy), size);
    // The oldest go first until both limits hold. A report above the byte limit on its own is
    // removed too, leaving the list empty.
    while (!inner.recent_reports.empty() &&
           (inner.recent_reports.size() > kMaxRecentReports || inner.recent_report_bytes > kMaxRecentReportBytes)) {
        const std::size_t dropped = inner.recent_reports.front().second;
        inner.recent_report_bytes -= std::min<std::uint64_t>(dropped, inner.recent_report_bytes);
        inner.recent_reports.pop_front();
    }
    return true;
}

}  // namespace

std::string dmdata_ingest_fingerprint(const json& record) {
    static constexpr std::array<const char*, 5> kMembers = {"sourceEventId", "revision", "messageType", "severity",
                                                            "isFinal"};
    std::string fingerprint = "dmdata";
    // Texts keep their JSON quotes, so revision "3" and revision 3 give different fingerprints.
    for (const char* name : kMembers) {
        fingerprint += ':';
        auto found = record.find(name);
        fingerprint += found == record.end() ? std::string("null") : compact(*found);
    }
    return fingerprint;
}

void dmdata_telegram_to_eew_record(Dmdata& state, const DmdataHost& host, json report) {
    const std::int64_t received_at_ms = host.corrected_now ? host.corrected_now() : 0;
    if (!report.is_object()) return;
    // Must come before remember_report, which reads this member with at() and would throw without
    // it.
    report["receivedAt"] = format_rfc3339_ms(received_at_ms);
    const std::size_t size = compact(report).size();
    if (!remember_report(state, report, size)) return;

    if (auto record = parse_dmdata_eew_telegram(report, received_at_ms); record && host.hub) {
        const std::string fingerprint = dmdata_ingest_fingerprint(*record);
        bool changed = false;
        feeds::with_map_eew_store(*host.hub, [&](feeds::MapEewStore& store) {
            changed = store.ingest_map_eew_record(*record, fingerprint, received_at_ms);
        });
        if (changed) {
            // The Wolfx-connected flag stays as the hub holds it.
            feeds::publish_map_eew_snapshot(*host.hub, std::nullopt);
            // Moved only after the store has used the record. The remembered copy was made earlier
            // and has no such member.
            report["warning"] = std::move(*record);
        }
    }
    json payload = json::object();
    payload["kind"] = "data";
    payload["report"] = std::move(report);
    emit_dmdata_event(host, payload);
}

}  // namespace quorvel::dmdata
