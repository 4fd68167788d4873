/*
 * Runs GQ connections on a background thread: an outer loop makes one attempt after another, and
 * each attempt connects, shakes hands, asks for the station list and reads packets until a
 * failure, a stop or idleness ends it. Packets fold into the client's GqStationData, where lists
 * create entries by index and intensity packets only refresh existing ones. The data lock is held
 * for short steps and released before network reads and writes, so a snapshot need not wait for
 * the server. A failure becomes the client's status and error text, while stations already
 * received stay until the next accepted handshake.
 */
#include "stations/gq_station_client.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/descriptors.hpp"
#include "platform/tcp_connection.hpp"
#include "support/endpoints.hpp"
#include "support/text_trim.hpp"

namespace quorvel::stations {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr std::string_view kHeartbeatPacket = "net.globalquake.api.packets.system.HeartbeatPacket";
constexpr std::string_view kTerminationPacket = "net.globalquake.api.packets.system.TerminationPacket";
constexpr std::string_view kHandshakeSuccessfulPacket = "net.globalquake.api.packets.system.HandshakeSuccessfulPacket";
constexpr std::string_view kStationsInfoPacket = "net.globalquake.api.packets.station.StationsInfoPacket";
constexpr std::string_view kStationsIntensityPacket = "net.globalquake.api.packets.station.StationsIntensityPacket";

constexpr std::int64_t kGqIdleMs = 15000;
constexpr std::int64_t kGqFutureSampleMs = 2000;
constexpr double kGqMaxStationIndex = 1'000'000;
constexpr double kGqMaxDelayS = 86400;
constexpr std::uint32_t kGqMaxBackoffFactor = 6;
constexpr int kGqBackoffStepsPerFactor = 20;

// ---- packets ----------------------------------------------------------------

bool gq_code_text(std::string_view text, std::size_t min, std::size_t max) {
    // With `min` 0 an empty text passes, because all_of is true for an empty range; the optional
    // location code relies on this.
    if (text.size() < min || text.size() > max) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// A Unix-millisecond figure as an integer when it is one, so that the page gets
// the same text the server meant.
json gq_time_value(double ms) {
    // From 2^53 on a double can no longer tell neighbouring integers apart, so such values stay
    // doubles, as do those with a fraction.
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (std::floor(ms) == ms && std::fabs(ms) < kExact) return static_cast<std::int64_t>(ms);
    return ms;
}

// Converting an out-of-range double to int32 is undefined in C++, so the limits are tested first.
// 7.9 becomes 7, and 3e9 becomes 2147483647, which finds no entry because stored indices end at
// 1,000,000.
std::int32_t gq_saturating_index(double index) {
    const double truncated = std::trunc(index);
    if (truncated <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (truncated >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(truncated);
}

// A missing or negative intensity becomes null, so the page can tell "no value" from a real 0.
json gq_intensity_value(const GqValue& element) {
    auto intensity = gq_number_field(element, "maxIntensity");
    if (intensity && *intensity >= 0) return *intensity;
    return nullptr;
}

// The list object's elements (its annotations); anything else is an empty list.
const std::vector<GqValuePtr>& gq_list_elements(const GqValue& list) {
    // Never destroyed: the client's detached thread may read it during exit.
    static const std::vector<GqValuePtr>* none = new std::vector<GqValuePtr>();
    const GqObject* object = list.object();
    return object ? object->annotations : *none;
}

struct GqStationRecord {
    std::int32_t index = 0;
    json entry;
};

// Turns one list element into a table entry. An element that fails a check gives nullopt and is
// skipped by the caller, so one bad station does not end the connection.
std::optional<GqStationRecord> gq_station_record(const GqValue& element, std::int64_t now) {
    const std::string* network_field = gq_string_field(element, "network");
    const std::string* station_field = gq_string_field(element, "station");
    const std::string* channel_field = gq_string_field(element, "channel");
    const std::string* location_field = gq_string_field(element, "location");
    if (!network_field || !station_field || !channel_field || !location_field) return std::nullopt;
    // Trimming comes before the length checks: padded codes pass, and a code of spaces alone
    // counts as empty, which is accepted for the location only.
    const std::string_view network = support::trim_ascii_space(*network_field);
    const std::string_view station = support::trim_ascii_space(*station_field);
    const std::string_view channel = support::trim_ascii_space(*channel_field);
    const std::string_view location = support::trim_ascii_space(*location_field);
    if (!gq_code_text(network, 1, 8) || network == "AM" || network == "RS") return std::nullopt;
    if (!gq_code_text(station, 1, 12) || !gq_code_text(channel, 3, 3) || !gq_code_text(location, 0, 8)) {
        return std::nullopt;
    }
    auto lat = gq_number_field(element, "lat");
    auto lon = gq_number_field(element, "lon");
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
    auto index = gq_number_field(element, "index");
    // Only whole numbers from 0 to 1,000,000 get through, which makes the int32 cast at the end of
    // this function exact.
    if (!index || *index < 0 || *index > kGqMaxStationIndex || std::floor(*index) != *index) return std::nullopt;

    const std::string physical_id = std::string(network) + "." + std::string(station);
    json sample_end = nullptr;
    // A time that is zero, negative or over 2 s ahead of the local clock leaves sampleEndAt null
    // but keeps the station. With `now` at 1,000,000, a time of 1,002,000 is taken and 1,002,001
    // is not.
    if (auto time = gq_number_field(element, "time"); time && *time > 0 && *time <= static_cast<double>(now + kGqFutureSampleMs)) {
        sample_end = gq_time_value(*time);
    }
    // An empty location still keeps its place between the dots: IU, ANMO, no location and BHZ give
    // "IU.ANMO..BHZ". The "waiting" status is a placeholder that the snapshot replaces at request
    // time.
    json entry = {
        {"physicalId", physical_id},
        {"nslc", physical_id + "." + std::string(location) + "." + std::string(channel)},
        {"label", physical_id},
        {"provider", "globalquake"},
        {"providerName", kGqProviderName},
        {"latitude", *lat},
        {"longitude", *lon},
        {"sampleEndAt", std::move(sample_end)},
        {"receivedAt", now},
        {"sampleRate", 0},
        {"responseStatus", "unavailable"},
        {"verticalPgaGal", nullptr},
        {"amplitudeAt", nullptr},
        {"product", "gq-station-summary"},
        {"gqMaxIntensity", gq_intensity_value(element)},
        {"status", "waiting"},
    };
    return GqStationRecord{static_cast<std::int32_t>(*index), std::move(entry)};
}

// Merges one batch into the table, so a list may arrive in several packets; an index seen before
// has its whole entry replaced. An empty batch also sets `ready`.
Status gq_apply_station_list(GqStationData& state, const GqValue& packet, std::int64_t now) {
    const GqValue* list = gq_field(packet, "stationInfoDataList");
    if (!list) return fail("Missing station list");
    const auto& elements = gq_list_elements(*list);
    if (elements.size() > kGqMaxStationBatch) return fail("Station batch too large");
    for (const auto& element : elements) {
        auto record = gq_station_record(*element, now);
        if (record) state.stations[record->index] = std::move(record->entry);
    }
    // Checked after the merge because replaced entries do not make the map grow. The entries stay
    // in place when this fails, but `ready` is not set by this batch.
    if (state.stations.size() > kGqMaxStations) return fail("Station count limit");
    state.ready = true;
    return {};
}

// Refreshes time and intensity of known stations. Elements with an unknown index or a delay
// outside 0 to 86400 s are skipped, and no station is ever added here, since these packets are not
// read for coordinates or codes.
Status gq_apply_intensities(GqStationData& state, const GqValue& packet, std::int64_t now) {
    const GqValue* list = gq_field(packet, "intensities");
    if (!list) return fail("Missing station updates");
    for (const auto& element : gq_list_elements(*list)) {
        auto index = gq_number_field(*element, "index");
        if (!index) continue;
        auto found = state.stations.find(gq_saturating_index(*index));
        if (found == state.stations.end()) continue;
        auto delay = gq_number_field(*element, "delayS");
        if (!delay || *delay < 0 || *delay > kGqMaxDelayS) continue;
        // The sample time is derived from the local clock: with `now` at 1,000,000 and a delay of
        // 2.5 s it is 997,500.
        const double newest = static_cast<double>(now) - *delay * 1000;
        json& entry = found->second;
        auto stored = entry.find("sampleEndAt");
        // An update older than the stored sample is dropped whole, so that the intensity never
        // falls behind the time shown with it. An equal time is applied.
        if (stored != entry.end() && stored->is_number() && stored->get<double>() > newest) continue;
        entry["sampleEndAt"] = gq_time_value(newest);
        entry["receivedAt"] = now;
        entry["gqMaxIntensity"] = gq_intensity_value(*element);
    }
    return {};
}

// ---- connection -------------------------------------------------------------

struct GqAttemptEnd {
    // The text of the failure that ended the attempt; none after a stop or idle.
    std::optional<std::string> message;
};

// One connection attempt from connect to failure. It keeps references only, so the client pointer,
// settings and server text must outlive it; the loop uses it as a temporary while all three are
// alive.
class GqConnectionAttempt {
public:
    GqConnectionAttempt(const std::shared_ptr<GqStationClient>& client, const GqClientSettings& settings,
                        const std::string& server)
    : client_(client), settings_(settings), server_(server) {}

    // Reading error() relies on connect_and_serve never returning success. After a stop or
    // idleness the failure is dropped, so a deliberate end does not show up as an interruption.
    GqAttemptEnd run() {
        auto failure = connect_and_serve();
        if (stopped() || idle()) return {};
        return {failure.error()};
    }

private:
    bool stopped() const { return client_->stop.load(); }
    bool idle() const {
        const std::int64_t elapsed = unix_time_ms() - client_->last_request_ms.load();
        return elapsed >= kGqIdleMs;
    }
    bool leaving() const { return stopped() || idle(); }

    // Always ends with a failure: the error text, or any text once stopped or idle.
    Status connect_and_serve() {
        platform::TcpConnectLimits limits;
        limits.per_address = settings_.connect_timeout;
        // The budget covers a full timeout for each address: 4 addresses at 6000 ms give 24 s with
        // the default settings.
        limits.budget = settings_.connect_timeout * static_cast<int>(settings_.max_addresses);
        limits.max_addresses = settings_.max_addresses;
        limits.abandon = [this] { return leaving(); };
        auto connected = platform::connect_tcp(server_, limits);
        if (!connected) {
            // Name lookup errors keep their own text for the page; other connect failures share
            // one general text.
            if (connected.error().rfind("DNS: ", 0) == 0) return std::move(connected).take_error();
            return fail("GQ station connection unavailable");
        }
        // The slot gets its own descriptor of the same connection. Shutting that one down from
        // another thread ends traffic on the duplicates too, which wakes a read blocked in this
        // thread.
        if (auto stored = store_socket_duplicate(connected->get()); !stored) return stored;
        // Reading and writing each own a descriptor, so each wrapper can close its own and apply
        // its own timeout.
        auto read_copy = platform::duplicate_socket(connected->get());
        if (!read_copy) return std::move(read_copy).take_error();

        auto abandon = [this] { return leaving(); };
        platform::TcpConnection writer(std::move(connected).value(), abandon, settings_.write_timeout);
        platform::TcpConnection reader_socket(std::move(read_copy).value(), abandon, settings_.read_timeout);
        if (auto sent = writer.write_all(write_gq_handshake()); !sent) return sent;

        GqStreamReader reader([&reader_socket](std::uint8_t* out, std::size_t count) {
            return reader_socket.read_exact(out, count);
        });
        if (auto header = gq_read_stream_header(reader); !header) return header;
        // The first object after the stream header has to be the server's acceptance; any other
        // class ends the attempt before stations are requested.
        auto welcome = gq_skip_stream_resets(reader);
        if (!welcome) return std::move(welcome).take_error();
        const std::string* welcome_class = gq_class_name(**welcome);
        if (!welcome_class || *welcome_class != kHandshakeSuccessfulPacket) return fail("GQ station handshake rejected");

        {
            // The old table is cleared only now, after the server has accepted the handshake.
            // Until then a reconnecting client can still show the stations of its previous
            // connection.
            auto state = client_->data.lock(kStationStateUnavailable);
            if (!state) return std::move(state).take_error();
            **state = GqStationData{};
            (*state)->status = "loading-stations";
        }
        return serve(writer, reader);
    }

    Status store_socket_duplicate(int socket) {
        auto copy = platform::duplicate_socket(socket);
        if (!copy) return std::move(copy).take_error();
        std::lock_guard lock(client_->socket_mutex);
        // The slot owns its descriptor, so an earlier one is closed before being overwritten;
        // otherwise it would leak.
        if (client_->socket >= 0) ::close(client_->socket);
        client_->socket = copy->release();
        return {};
    }

    // Alternates between writing and reading on one thread: each round sends a heartbeat if one is
    // due, reads one packet, asks for a new list if the directory changed, and applies the packet.
    Status serve(platform::TcpConnection& writer, GqStreamReader& reader) {
        if (auto sent = writer.write_all(write_stations_request_packet()); !sent) return sent;
        std::int64_t last_heartbeat = unix_time_ms();
        std::int64_t last_request = last_heartbeat;
        bool pending_request = false;
        if (stopped()) return fail("");
        for (;;) {
            if (idle()) return fail("");
            std::int64_t now = unix_time_ms();
            if (now - last_heartbeat >= settings_.heartbeat_ms) {
                if (auto sent = writer.write_all(write_heartbeat_packet()); !sent) return sent;
                last_heartbeat = now;
            }
            auto packet = gq_skip_stream_resets(reader);
            // Tested before the packet is looked at, so nothing is applied after a stop, and a
            // read that failed because of the shutdown is treated as leaving.
            if (leaving()) return fail("");
            if (!packet) return std::move(packet).take_error();
            // The read may have blocked for seconds, so the clock is read again to stamp the
            // packet with its arrival time.
            now = unix_time_ms();

            bool changed = false;
            {
                auto state = client_->data.lock(kStationStateUnavailable);
                if (!state) return std::move(state).take_error();
                // The comparison must come before gq_handle_station_packets, which overwrites the
                // stored identity and would hide the change. An empty stored identity is no
                // change, because the list was already requested on connecting.
                auto identity = read_stations_indexing(**packet);
                changed = identity && !(*state)->stationsIndexing.empty() && *identity != (*state)->stationsIndexing;
            }
            if (pending_request || changed) {
                // Requests keep the set spacing. With 5000 ms and the last request at 100,000, a
                // change at 103,000 is only noted, and the request goes out with the first packet
                // handled at 105,000 or later.
                if (now - last_request >= settings_.request_spacing_ms) {
                    if (auto sent = writer.write_all(write_stations_request_packet()); !sent) return sent;
                    last_request = now;
                    pending_request = false;
                } else {
                    pending_request = true;
                }
            }
            {
                auto state = client_->data.lock(kStationStateUnavailable);
                if (!state) return std::move(state).take_error();
                if (auto applied = gq_handle_station_packets(**state, **packet, now); !applied) return applied;
            }
            if (stopped()) return fail("");
        }
    }

    const std::shared_ptr<GqStationClient>& client_;
    const GqClientSettings& settings_;
    const std::string& server_;
};

// Changes only the two texts; the stations and `ready` stay, so snapshots go on listing the last
// known stations. A poisoned state is left as it is.
void gq_mark_interrupted(GqStationClient& client, const std::string& message) {
    auto state = client.data.lock_even_if_poisoned();
    if (state.poisoned()) return;
    state->status = "interrupted";
    state->error = message;
}

// Closing and resetting to -1 happen under the mutex, so stop_gq_station_socket cannot shut down a
// descriptor number that was closed and given to something else.
void gq_release_socket_slot(GqStationClient& client) {
    std::lock_guard lock(client.socket_mutex);
    if (client.socket < 0) return;
    platform::shutdown_socket(client.socket);
    ::close(client.socket);
    client.socket = -1;
}

}  // namespace

// Gives nullopt unless both halves are present as strings. The serving loop takes that as "no
// change", while the packet handler rejects a station packet without an identity.
std::optional<std::string> read_stations_indexing(const GqValue& packet) {
    const GqValue* uuid = gq_field(packet, "stationsIndexing");
    if (!uuid) return std::nullopt;
    const std::string* most = gq_string_field(*uuid, "mostSigBits");
    const std::string* least = gq_string_field(*uuid, "leastSigBits");
    if (!most || !least) return std::nullopt;
    return *most + *least;
}

// Heartbeats return early and leave the state untouched. A packet without a class name gets an
// empty name and so ends as unexpected.
Status gq_handle_station_packets(GqStationData& state, const GqValue& packet, std::int64_t now) {
    const std::string* class_name = gq_class_name(packet);
    const std::string_view name = class_name ? std::string_view(*class_name) : std::string_view();
    if (name == kHeartbeatPacket) return {};
    if (name == kTerminationPacket) return fail("GQ server ended station connection");
    if (name != kStationsInfoPacket && name != kStationsIntensityPacket) return fail("Unexpected non-station packet");

    auto identity = read_stations_indexing(packet);
    if (!identity) return fail("Missing station directory identity");
    // Entries are keyed by index within one directory, so keeping them under a new identity could
    // credit updates to the wrong station. An intensity packet can trigger this too; the status
    // then stays "loading-stations" until a list arrives.
    if (*identity != state.stationsIndexing) {
        state.stations.clear();
        state.ready = false;
        state.stationsIndexing = *identity;
    }
    auto applied = name == kStationsInfoPacket ? gq_apply_station_list(state, packet, now)
                                               : gq_apply_intensities(state, packet, now);
    if (!applied) return applied;
    state.status = state.ready ? "ready" : "loading-stations";
    state.error.reset();
    return {};
}

GqClientSettings gq_client_settings_from_endpoints() {
    GqClientSettings settings;
    settings.servers = endpoints().hosts("globalquake");
    return settings;
}

// Repeats attempts with growing pauses until a stop or idleness, releasing the socket slot after
// each one, whether or not it connected.
void gq_station_client_loop(const std::shared_ptr<GqStationClient>& client, const GqClientSettings& settings) {
    const auto stopped = [&] { return client->stop.load(); };
    const auto idle = [&] { return unix_time_ms() - client->last_request_ms.load() >= kGqIdleMs; };
    std::uint32_t attempt = 0;
    while (!stopped() && !idle()) {
        if (settings.servers.empty()) {
            gq_mark_interrupted(*client, "GQ station connection unavailable");
        } else {
            // Even attempts take the first server and odd ones the last; with a single server both
            // choices are index 0.
            const std::string& server = settings.servers[attempt % 2 == 0 ? 0 : settings.servers.size() - 1];
            auto end = GqConnectionAttempt(client, settings, server).run();
            if (end.message) gq_mark_interrupted(*client, *end.message);
        }
        gq_release_socket_slot(*client);
        // The counter stops at its maximum, since wrapping to 0 would drop the pause.
        if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
        // The counter is already raised here, so with 100 ms steps the first pause is 1 x 20 steps
        // or 2 s, and from the sixth on it is 12 s. Sleeping in steps lets a stop be noticed
        // within one step.
        const int steps = static_cast<int>(std::min(attempt, kGqMaxBackoffFactor)) * kGqBackoffStepsPerFactor;
        for (int step = 0; step < steps && !stopped() && !idle(); ++step) {
            std::this_thread::sleep_for(settings.backoff_step);
        }
    }
    // After an idle end this sets the stop flag, so the next snapshot request replaces the record
    // instead of reusing one whose thread is gone.
    stop_gq_station_socket(*client);
}

void install_gq_station_client(GqClientSettings settings) {
    // The thread gets its own copies of the settings and the shared pointer, because being
    // detached it may outlive both the installed starter and the station state's reference.
    set_gq_station_worker_spawner([settings = std::move(settings)](std::shared_ptr<GqStationClient> client) {
        std::thread([client = std::move(client), settings] { gq_station_client_loop(client, settings); }).detach();
    });
}

}  // namespace quorvel::stations
