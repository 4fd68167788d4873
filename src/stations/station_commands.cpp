// The station commands as the dispatcher calls them: the monitor's connection,
// readings and samples, and the station metadata import.

#include <nlohmann/json.hpp>

#include "core/command_handlers.hpp"
#include "core/facilities.hpp"
#include "stations/station_json.hpp"
#include "stations/station_metadata.hpp"
#include "stations/station_monitor.hpp"
#include "support/json_read.hpp"

namespace quorvel::stations {
namespace {

using json_read::RecordReader;
using nlohmann::json;

// The import and restore handlers pass this Result on unopened, so a missing folder reaches them
// as an error value rather than ending the command here.
Result<std::filesystem::path> data_folder(const app::Call& call) {
    auto facilities = call.app().facilities();
    if (!facilities || !facilities->folders) return fail("application folders are not available");
    return facilities->folders->local_data();
}

// Connecting, disconnecting, reading and both ways of selecting a station answer through this, so
// a change to the JSON shape reaches all five.
app::Answer reading(const StationStatus& status) { return app::AnswerValue(station_reading_json(status)); }

// "afterSequence": absent, null or negative reads as 0.
Result<double> after_sequence(const app::Call& call) {
    // Read as raw JSON so that the type check below can name the expected type itself. There are
    // two layers to test: the Result for a failed read, then the optional for a missing value.
    auto value = call.optional_arg<json>("afterSequence");
    if (!value) return std::move(value).take_error();
    if (!*value) return 0.0;
    const json& number = **value;
    if (!number.is_number()) {
        return fail(call.invalid_args("afterSequence", json_read::invalid_type(number, "f64")));
    }
    const double after = number.get<double>();
    // -5 becomes 0, while 12.5 passes unchanged, as fractions are not rounded.
    return after < 0 ? 0.0 : after;
}

Result<std::string> discovered_station_address(const json& value) {
    RecordReader record(value, "DiscoveredStation",
                        {"instanceName", "hostName", "ipAddress", "seedlinkPort", "seedlinkReachable"});
    // Names, host and the reachable flag are read only to insist on a complete record; their
    // values are not used.
    record.required<std::string>("instanceName");
    record.required<std::string>("hostName");
    auto ip = record.required<std::string>("ipAddress");
    auto port = record.required<std::uint16_t>("seedlinkPort");
    record.required<bool>("seedlinkReachable");
    // The reader gathers failures instead of returning them one by one, so ip and port may be used
    // only after this check.
    if (record.failed()) return fail(record.error());
    return ip + ":" + std::to_string(port);
}

}  // namespace

app::Answer handle_connect_station(app::Call& call) { return reading(call.state<StationMonitor>().start()); }

app::Answer handle_disconnect_station(app::Call& call) {
    return reading(call.state<StationMonitor>().disconnect());
}

app::Answer handle_get_station_reading(app::Call& call) {
    return reading(call.state<StationMonitor>().snapshot());
}

app::Answer handle_get_station_waveform(app::Call& call) {
    return app::AnswerValue(station_waveform_json(call.state<StationMonitor>().waveform()));
}

app::Answer handle_get_station_waveform_blocks(app::Call& call) {
    auto after = after_sequence(call);
    // A bad sequence value fails the command before the monitor is asked for blocks.
    if (!after) return std::move(after).take_error();
    return app::AnswerValue(waveform_blocks_json(call.state<StationMonitor>().blocks_after(*after)));
}

app::Answer handle_select_station(app::Call& call) {
    auto address = call.record_arg("station", discovered_station_address);
    if (!address) return std::move(address).take_error();
    auto& monitor = call.state<StationMonitor>();
    // The address must be stored before the start, and a failure to store it returns without
    // starting the monitor.
    if (auto stored = monitor.set_address(*address); !stored) return std::move(stored).take_error();
    return reading(monitor.start());
}

app::Answer handle_select_seedlink_source(app::Call& call) {
    auto host = call.arg<std::string>("host");
    if (!host) return std::move(host).take_error();
    auto port = call.arg<std::uint16_t>("port");
    if (!port) return std::move(port).take_error();
    // The stored address is the text this check returns, not the host and port as given, and a
    // refused pair leaves the monitor untouched.
    auto canonical = validate_station_address(*host, *port);
    if (!canonical) return std::move(canonical).take_error();
    auto& monitor = call.state<StationMonitor>();
    if (auto stored = monitor.set_address(*canonical); !stored) return std::move(stored).take_error();
    return reading(monitor.start());
}

app::Answer handle_import_station_metadata(app::Call& call) {
    auto file_name = call.arg<std::string>("fileName");
    if (!file_name) return std::move(file_name).take_error();
    auto xml = call.arg<std::string>("xml");
    if (!xml) return std::move(xml).take_error();
    // The monitor goes along with the folder and the XML, since the import works on it as well.
    auto record = import_station_metadata(call.state<StationMonitor>(), data_folder(call), *file_name, *xml);
    if (!record) return std::move(record).take_error();
    return app::AnswerValue(station_metadata_summary_json(*record));
}

app::Answer handle_get_station_metadata(app::Call& call) {
    auto stored = restore_local_station_metadata(data_folder(call));
    if (!stored) return std::move(stored).take_error();
    // The restored value can hold something other than a metadata record; that case answers null
    // and is not an error. The pointer looks into stored, so it must not outlive it.
    const auto* record = std::get_if<StationMetadata>(&*stored);
    if (!record) return app::AnswerValue(nullptr);
    return app::AnswerValue(station_metadata_summary_json(*record));
}

}  // namespace quorvel::stations
