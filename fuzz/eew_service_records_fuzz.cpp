// The EEW service's replies as the background poller reads them: the first
// byte picks the record (current snapshot, association snapshot, evidence list
// or event list), the rest is the reply body. Whatever is accepted is written
// back out, as the self-detected history does with its events.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "alerting/eew_service_records.hpp"
#include "support/json_read.hpp"

namespace {

using namespace quorvel::alerting;

void write_events(const std::vector<Event>& events) {
    for (const Event& event : events) {
        if (event_json(event).dump().empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t record = data[0] % 4;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (record) {
    case 0:
    case 3: {
        auto value = quorvel::json_read::parse_strict(body);
        if (!value) return 0;
        if (record == 0) {
            if (auto snapshot = read_current_snapshot(*value)) write_events(snapshot->events);
        } else if (auto events = read_event_list(*value)) {
            write_events(*events);
        }
        break;
    }
    case 1:
        (void)read_association_snapshot_text(body);
        break;
    default:
        (void)read_evidence_list_text(body);
        break;
    }
    return 0;
}
