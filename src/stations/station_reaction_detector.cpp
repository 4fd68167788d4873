/*
 * Turns batches of station intensities into live groups of neighbouring stations that react
 * together. `ingest_reaction_samples` takes the lock and runs one `ReactionStep` over the shared
 * `State`: it records the values, refreshes or expires stations in events, picks the stations
 * whose values rise, joins those to nearby events, founds events from the rest and raises the
 * levels that linked stations confirm. Stages read what earlier ones wrote, so their order in
 * `run` matters. Histories, events and the neighbour graph survive from step to step, while the
 * lookup maps in `ReactionStep` last for one batch.
 */
#include "stations/station_reaction_detector.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/json_read.hpp"

namespace quorvel::stations {

namespace {

constexpr double kHistoryMs = 10'000;
// A history must reach back at least this far before its station can react, so one or two values
// in quick succession never trigger.
constexpr double kMinSpanMs = 500;
constexpr double kShortSpanMs = 9'000;
// Just under 0.2, so that rounding does not lose a rise of exactly 0.2: in doubles 0.3 - 0.1 gives
// 0.19999999999999998, which still passes.
constexpr double kRiseThreshold = 0.199999999;
constexpr double kMinReactingValue = 0.3;
constexpr double kWideRange = 1.0;
// Once a history spans 9 s, a station outside every event with a range below `kWideRange` reacts
// only under this value.
constexpr double kOutsideEventCeiling = 2.5;
constexpr double kMaxNeighbourKm = 80;
constexpr double kMinRadiusKm = 18;
constexpr double kRadiusFactor = 2.35;
// The diameter rather than the radius, because the haversine formula multiplies its angle by twice
// the radius.
constexpr double kEarthDiameterKm = 12742;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr std::size_t kPartSize = 5;

constexpr ReactionLevel kLevelsHighFirst[] = {ReactionLevel::strong, ReactionLevel::detected, ReactionLevel::weak};
constexpr ReactionLevel kLevelsLowFirst[] = {ReactionLevel::weak, ReactionLevel::detected, ReactionLevel::strong};

struct HistoryEntry {
    double value;
    double time;
};

struct ReactionStation {
    StationReactionSample sample;
    // In the caller's milliseconds; the station leaves its event in the first step whose time is
    // equal or later.
    double expires_at = 0;
    // Raised by `confirm_levels` and by merges but not lowered while the station stays in the
    // event, so it can exceed what the latest intensity alone would give.
    ReactionLevel level = ReactionLevel::weak;
};

struct ReactionEvent {
    std::map<std::string, ReactionStation> stations;
    std::uint64_t id = 0;
    // Decides which event survives a merge (the oldest) and the order of the answer.
    double created_at = 0;
};

using NeighbourGraph = std::map<std::string, std::set<std::string>>;
using SampleById = std::map<std::string, const StationReactionSample*>;
using EventIndex = std::map<std::string, std::uint64_t>;

// Moves the expiry later but never earlier: a weak value seen 5 s after a strong one asks for 13 s
// from that start and leaves the 35 s in place.
void extend(ReactionStation& station, double until) { station.expires_at = std::max(station.expires_at, until); }

// Relies on the enumerators' numeric values rising with the level.
bool at_least(ReactionLevel level, ReactionLevel floor) { return static_cast<int>(level) >= static_cast<int>(floor); }

}  // namespace

// Everything that outlives a step. A station belongs to at most one event, which the index built
// from `events` depends on.
struct StationReactionDetector::State {
    // The sorted, distinct ids that `neighbours` was built for; comparing against them tells
    // whether the graph must be rebuilt.
    std::vector<std::string> station_ids;
    std::map<std::string, std::deque<HistoryEntry>> histories;
    std::map<std::uint64_t, ReactionEvent> events;
    NeighbourGraph neighbours;
    // Zero in a fresh state; the first step turns it into 1, so event numbers start there.
    std::uint64_t next_event_id = 0;
};

const char* reaction_level_json_text(ReactionLevel level) {
    switch (level) {
        case ReactionLevel::weak: return "weak";
        case ReactionLevel::detected: return "detected";
        case ReactionLevel::strong: return "strong";
    }
    return "weak";
}

// Tests run from the highest bound down, so the first hit is the highest level reached: 4.5 is
// strong and 4.49 is detected. NaN fails all three comparisons and has no level.
std::optional<ReactionLevel> level_of(double intensity) {
    if (intensity >= 4.5) return ReactionLevel::strong;
    if (intensity >= 1.5) return ReactionLevel::detected;
    if (intensity >= 0.3) return ReactionLevel::weak;
    return std::nullopt;
}

double hold_time_ms(ReactionLevel level) {
    switch (level) {
        case ReactionLevel::weak: return 8'000;
        case ReactionLevel::detected: return 18'000;
        case ReactionLevel::strong: return 35'000;
    }
    return 8'000;
}

double haversine_km(const StationReactionSample& a, const StationReactionSample& b) {
    const double lat_a = a.latitude * kDegreesToRadians;
    const double lat_b = b.latitude * kDegreesToRadians;
    const double half_lat = std::sin((lat_b - lat_a) / 2);
    const double half_lon = std::sin((b.longitude * kDegreesToRadians - a.longitude * kDegreesToRadians) / 2);
    const double h = half_lat * half_lat + std::cos(lat_a) * std::cos(lat_b) * half_lon * half_lon;
    // Rounding can push h slightly above 1 for nearly opposite points; the clamp keeps the second
    // square root from turning that into NaN.
    return kEarthDiameterKm * std::atan2(std::sqrt(h), std::sqrt(std::max(1 - h, 0.0)));
}

Result<StationReactionSample> read_station_reaction_sample(const nlohmann::json& value) {
    // The reader collects a failure across the reads, so one check after the last field is enough
    // and no half-read sample is returned.
    json_read::RecordReader record(value, "StationReactionSample",
                                   {"id", "label", "region", "longitude", "latitude", "intensity", "pgaGal"});
    StationReactionSample sample;
    sample.id = record.required<std::string>("id");
    sample.label = record.optional<std::string>("label");
    sample.region = record.optional<std::string>("region");
    sample.longitude = record.required<double>("longitude");
    sample.latitude = record.required<double>("latitude");
    sample.intensity = record.required<double>("intensity");
    sample.pga_gal = record.optional<double>("pgaGal");
    if (record.failed()) return fail(record.error());
    return sample;
}

namespace {

nlohmann::ordered_json optional_text_json(const std::optional<std::string>& text) {
    // A missing text is written as an explicit null, so the key is present in each sample.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json reaction_sample_json(const StationReactionSample& sample) {
    nlohmann::ordered_json object;
    object["id"] = sample.id;
    object["label"] = optional_text_json(sample.label);
    object["region"] = optional_text_json(sample.region);
    object["longitude"] = sample.longitude;
    object["latitude"] = sample.latitude;
    object["intensity"] = sample.intensity;
    object["pgaGal"] = sample.pga_gal ? nlohmann::ordered_json(*sample.pga_gal) : nlohmann::ordered_json(nullptr);
    return object;
}

}  // namespace

// `ordered_json` keeps insertion order, so the order of the assignments here is the order of keys
// in the output.
nlohmann::ordered_json reaction_groups_json(const std::vector<ReactionGroup>& groups) {
    auto answer = nlohmann::ordered_json::array();
    for (const auto& group : groups) {
        nlohmann::ordered_json object;
        object["id"] = group.id;
        object["level"] = reaction_level_json_text(group.level);
        auto samples = nlohmann::ordered_json::array();
        for (const auto& sample : group.samples) samples.push_back(reaction_sample_json(sample));
        object["samples"] = std::move(samples);
        answer.push_back(std::move(object));
    }
    return answer;
}

namespace {

// ---- neighbour graph ----------------------------------------------------------

// Candidates within 80 km. A distance on the sphere is never shorter than the
// difference of latitudes along a meridian, so stations with ordinary
// coordinates are searched in a latitude band; the few with coordinates outside
// the usual ranges (or not finite) are compared with everyone. The band carries a
// small margin so rounding never loses a station the full comparison would keep.
class NeighbourSearch {
public:
    // Stores batch indices and a reference to the batch, which must stay alive and unchanged
    // during the search. Non-finite latitudes are kept out of `by_latitude_` because NaN would
    // break the ordering that the sort and the binary search need.
    explicit NeighbourSearch(const std::vector<StationReactionSample>& samples) : samples_(samples) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            (ordinary(samples[i]) ? by_latitude_ : unusual_).push_back(i);
        }
        std::sort(by_latitude_.begin(), by_latitude_.end(),
                  [&](std::size_t a, std::size_t b) { return samples[a].latitude < samples[b].latitude; });
    }

    // (distance, batch index) of every other-id sample within 80 km, nearest
    // first, equal distances in batch order.
    std::vector<std::pair<double, std::size_t>> candidates(std::size_t index) const {
        std::vector<std::pair<double, std::size_t>> found;
        const auto& sample = samples_[index];
        auto consider = [&](std::size_t other) {
            // Compares ids rather than indices, so a station is not its own neighbour even when
            // the batch repeats its id.
            if (samples_[other].id == sample.id) return;
            const double distance = haversine_km(sample, samples_[other]);
            // A NaN distance fails this comparison and is dropped, so the sort below sees only
            // ordinary numbers.
            if (distance <= kMaxNeighbourKm) found.emplace_back(distance, other);
        };
        if (ordinary(sample)) {
            // Starts at the first station inside the band and stops past its upper edge. For
            // latitude 35.0 this visits about 34.28 to 35.72.
            auto low = std::lower_bound(by_latitude_.begin(), by_latitude_.end(), sample.latitude - kBandDegrees,
                                        [&](std::size_t i, double value) { return samples_[i].latitude < value; });
            for (auto it = low; it != by_latitude_.end() && samples_[*it].latitude <= sample.latitude + kBandDegrees;
                 ++it) {
                consider(*it);
            }
        } else {
            // A latitude of 100 lies on the same parallel as 80, so the latitude difference says
            // nothing about the distance here and the band cannot be used.
            for (std::size_t other : by_latitude_) consider(other);
        }
        for (std::size_t other : unusual_) consider(other);
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    // 80 km divided by the 6371 km radius is an angle of about 0.01256 radians, or 0.7195 degrees,
    // plus the margin.
    static constexpr double kBandDegrees = kMaxNeighbourKm / (kEarthDiameterKm / 2) / kDegreesToRadians + 1e-6;

    // Longitude needs only to be finite: the sine in the distance formula wraps any value, and the
    // band does not use it.
    static bool ordinary(const StationReactionSample& sample) {
        return std::isfinite(sample.longitude) && std::isfinite(sample.latitude) && sample.latitude >= -90 &&
               sample.latitude <= 90;
    }

    const std::vector<StationReactionSample>& samples_;
    std::vector<std::size_t> by_latitude_;
    std::vector<std::size_t> unusual_;
};

// Gives each station a search radius from the distance to its nearest neighbour, so sparse regions
// link further than dense ones. The links are symmetric, which `connected_groups` needs to find
// the same groups from any starting station.
NeighbourGraph build_neighbour_graph(const std::vector<StationReactionSample>& samples) {
    NeighbourGraph graph;
    // Gives a station without neighbours an empty entry too.
    for (const auto& sample : samples) graph[sample.id];
    NeighbourSearch search(samples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto candidates = search.candidates(i);
        if (candidates.empty()) continue;
        // A nearest neighbour at 10 km gives 23.5 km; one at 5 km gives 11.75, raised to 18; one
        // at 40 km gives 94, cut to 80.
        const double radius = std::clamp(kRadiusFactor * candidates.front().first, kMinRadiusKm, kMaxNeighbourKm);
        for (const auto& [distance, other] : candidates) {
            // Candidates come nearest first, so the first one outside the radius ends the search.
            if (!(distance <= radius)) break;
            graph[samples[i].id].insert(samples[other].id);
            // The link is stored both ways even if the other station's own radius is smaller: a
            // remote station with radius 80 links to one 40 km away whose own radius is 18.
            graph[samples[other].id].insert(samples[i].id);
        }
    }
    return graph;
}

// The connected groups of `members` along edges between members, each in
// breadth-first order from its first station.
std::vector<std::vector<std::string>> connected_groups(const std::vector<std::string>& members,
                                                       const NeighbourGraph& graph) {
    const std::set<std::string> member_set(members.begin(), members.end());
    std::set<std::string> visited;
    std::vector<std::vector<std::string>> groups;
    for (const auto& start : members) {
        // The insert both tests and marks, so a repeated member or one already reached from an
        // earlier start begins no second group.
        if (!visited.insert(start).second) continue;
        std::vector<std::string> group;
        std::deque<std::string> queue{start};
        while (!queue.empty()) {
            std::string current = std::move(queue.front());
            queue.pop_front();
            if (auto found = graph.find(current); found != graph.end()) {
                for (const auto& neighbour : found->second) {
                    // Stations outside `members` do not carry a connection: with links A-B-C and
                    // only A and C as members, the result is two groups of one. Marking on entry
                    // to the queue keeps a station from being queued twice.
                    if (member_set.count(neighbour) && visited.insert(neighbour).second) queue.push_back(neighbour);
                }
            }
            group.push_back(std::move(current));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// Consecutive parts of five; a lone last station joins the part before it.
std::vector<std::vector<std::string>> founding_parts(const std::vector<std::string>& group) {
    std::vector<std::vector<std::string>> parts;
    for (std::size_t start = 0; start < group.size(); start += kPartSize) {
        const auto end = std::min(group.size(), start + kPartSize);
        parts.emplace_back(group.begin() + static_cast<std::ptrdiff_t>(start),
                           group.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Without this the last station would be a part of one, which cannot found an event.
    if (parts.size() >= 2 && parts.back().size() == 1) {
        parts[parts.size() - 2].push_back(std::move(parts.back().front()));
        parts.pop_back();
    }
    return parts;
}

// ---- one step ------------------------------------------------------------------

class ReactionStep {
public:
    ReactionStep(StationReactionDetector::State& state, const std::vector<StationReactionSample>& samples, double now)
        : state_(state), samples_(samples), now_(now) {}

    std::vector<ReactionGroup> run() {
        if (state_.next_event_id == 0) state_.next_event_id = 1;
        update_histories();
        update_neighbours();
        // The later stages all look up links in this copy, taken after any rebuild of the graph.
        snapshot_ = state_.neighbours;
        // When an id occurs twice in the batch, the last sample wins.
        for (const auto& sample : samples_) latest_[sample.id] = &sample;
        // Runs before the joins so that an event whose stations have all expired can no longer
        // attract new ones.
        refresh_and_expire();
        find_triggers();
        // Joining comes before founding, so a station next to a live event extends that event
        // instead of starting a second one beside it.
        join_live_events();
        for (auto level : kLevelsHighFirst) found_events(level);
        confirm_levels();
        return answer();
    }

private:
    // A station missing from one batch loses its whole history and must build up 500 ms again
    // before it can react.
    void update_histories() {
        std::set<std::string> ids;
        for (const auto& sample : samples_) ids.insert(sample.id);
        std::erase_if(state_.histories, [&](const auto& entry) { return !ids.count(entry.first); });
        for (const auto& sample : samples_) {
            auto& history = state_.histories[sample.id];
            history.push_back({sample.intensity, now_});
            // Runs after the push, and the new entry has age 0, so a history is never left empty.
            // An entry exactly 10,000 ms old stays.
            std::erase_if(history, [&](const HistoryEntry& entry) { return now_ - entry.time > kHistoryMs; });
        }
    }

    void update_neighbours() {
        std::vector<std::string> ids;
        ids.reserve(samples_.size());
        for (const auto& sample : samples_) ids.push_back(sample.id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // Sorted ids make the batch order irrelevant. Coordinates are not compared, so the graph
        // keeps the positions it was built from until the set of ids changes.
        if (ids == state_.station_ids) return;
        state_.neighbours = build_neighbour_graph(samples_);
        // Stored after the graph: if building throws, the old ids and graph still match and the
        // next step tries again.
        state_.station_ids = std::move(ids);
    }

    void refresh_and_expire() {
        for (auto& [number, event] : state_.events) {
            for (auto it = event.stations.begin(); it != event.stations.end();) {
                auto& station = it->second;
                if (auto found = latest_.find(it->first); found != latest_.end()) {
                    station.sample = *found->second;
                    // The hold follows the current intensity, not the station's level in the
                    // event. Below 0.3 nothing is added and the time left runs out.
                    if (auto level = level_of(station.sample.intensity)) extend(station, now_ + hold_time_ms(*level));
                }
                // Checked after the refresh, so a station measured at 0.3 or more in the very step
                // where it would expire stays. Stations absent from the batch keep their last
                // sample until then.
                it = station.expires_at <= now_ ? event.stations.erase(it) : std::next(it);
            }
        }
        // Empty events go in a second pass, because erasing them inside the loop would invalidate
        // its iterator.
        std::erase_if(state_.events, [](const auto& entry) { return entry.second.stations.empty(); });
    }

    EventIndex index_event_stations() const {
        EventIndex index;
        for (const auto& [number, event] : state_.events) {
            for (const auto& [id, station] : event.stations) index[id] = number;
        }
        return index;
    }

    // The conditions are written as negated `>=` so that NaN counts as not reacting. The rise is
    // measured from the lowest value in the window to the current one.
    bool reacts(const StationReactionSample& sample, const EventIndex& index) const {
        // `update_histories` has created an entry for each sample in the batch, so `at` finds one.
        const auto& history = state_.histories.at(sample.id);
        if (history.size() < 2) return false;
        const double span = now_ - history.front().time;
        if (!(span >= kMinSpanMs)) return false;
        double low = history.front().value, high = history.front().value;
        for (const auto& entry : history) {
            low = std::min(low, entry.value);
            high = std::max(high, entry.value);
        }
        const double value = sample.intensity;
        if (!(value - low >= kRiseThreshold) || !(value >= kMinReactingValue)) return false;
        // Filters slow drift at high values: over 10 s, a move from 2.4 to 2.7 outside any event
        // has range 0.3 and does not react, while 2.0 to 2.3 does because it stays below 2.5.
        return high - low >= kWideRange || index.count(sample.id) || span < kShortSpanMs ||
               value < kOutsideEventCeiling;
    }

    void find_triggers() {
        const auto index = index_event_stations();
        for (const auto& sample : samples_) {
            if (reacts(sample, index)) triggered_[sample.id] = &sample;
        }
    }

    // Moves every station of `from` into `into`; a station both hold keeps the
    // destination's entry unless the moved one has the higher level.
    static void merge_event(ReactionEvent& into, ReactionEvent& from) {
        for (auto& [id, station] : from.stations) {
            auto [held, inserted] = into.stations.try_emplace(id, station);
            if (!inserted && static_cast<int>(station.level) > static_cast<int>(held->second.level)) {
                held->second = station;
            }
        }
    }

    // Every decision sees the events as the previous one left them. A station is
    // in at most one event, so the index is kept up to date as stations move
    // instead of being rebuilt for every triggered station.
    void join_live_events() {
        auto index = index_event_stations();
        // Triggered stations are handled in id order. One that joins is in the index at once, so a
        // later one linked only to it can follow in the same step.
        for (const auto& [id, sample] : triggered_) {
            std::set<std::uint64_t> candidates;
            if (auto own = index.find(id); own != index.end()) candidates.insert(own->second);
            if (auto links = snapshot_.find(id); links != snapshot_.end()) {
                for (const auto& neighbour : links->second) {
                    if (auto event = index.find(neighbour); event != index.end()) candidates.insert(event->second);
                }
            }
            std::optional<std::uint64_t> destination;
            for (auto number : candidates) {
                if (!state_.events.count(number)) continue;
                // The strict comparison over ascending numbers gives ties to the lowest number: of
                // events 3 and 4 founded in the same step, 3 survives.
                if (!destination || state_.events.at(number).created_at < state_.events.at(*destination).created_at) {
                    destination = number;
                }
            }
            // No event nearby; the station is left for `found_events`.
            if (!destination) continue;
            // This reference stays valid while other events are erased below, since erasing from a
            // map touches only the erased element.
            auto& into = state_.events.at(*destination);
            for (auto number : candidates) {
                if (number == *destination) continue;
                auto found = state_.events.find(number);
                if (found == state_.events.end()) continue;
                // The index is redirected while the source event still lists its stations; after
                // the erase they could no longer be found there.
                for (const auto& [moved, station] : found->second.stations) index[moved] = *destination;
                merge_event(into, found->second);
                state_.events.erase(found);
            }
            const double until = now_ + hold_time_ms(level_of(sample->intensity).value_or(ReactionLevel::weak));
            auto [station, inserted] = into.stations.try_emplace(id);
            index[id] = *destination;
            station->second.sample = *sample;
            if (inserted) {
                station->second.expires_at = until;
                // A newcomer starts weak whatever its value, though its hold time follows its own
                // intensity: at 5.0 it is held 35 s, and `confirm_levels` makes it strong only if
                // a linked station in the event agrees.
                station->second.level = ReactionLevel::weak;
            } else {
                extend(station->second, until);
            }
        }
    }

    // Founds events from linked triggered stations that are in no event yet, each at or above
    // `level`. Called from strong to weak: a lone 5.0 next to a 2.0 finds no partner in the strong
    // pass, and the detected pass founds an event with both.
    void found_events(ReactionLevel level) {
        // Rebuilt for each level, so stations founded in a higher pass are not seeds again.
        const auto index = index_event_stations();
        std::vector<std::string> seeds;
        for (const auto& [id, sample] : triggered_) {
            auto own = level_of(sample->intensity);
            if (!index.count(id) && own && at_least(*own, level)) seeds.push_back(id);
        }
        for (const auto& group : connected_groups(seeds, snapshot_)) {
            if (group.size() < 2) continue;
            for (const auto& part : founding_parts(group)) {
                if (part.size() < 2) continue;
                // Taken after the size checks, so rejected groups use up no number.
                const auto number = state_.next_event_id++;
                ReactionEvent event;
                event.id = number;
                event.created_at = now_;
                for (const auto& id : part) {
                    // Founders get the level of the pass, not their own: in the detected pass, a
                    // 5.0 starts as detected with 18 s.
                    event.stations[id] = ReactionStation{*triggered_.at(id), now_ + hold_time_ms(level), level};
                }
                state_.events[number] = std::move(event);
            }
        }
    }

    // Raises stations that a linked station in the same event backs at that level. With 4.6, 4.8
    // and 1.6 all linked, the first two become strong, and the detected pass then raises the third
    // without lowering them.
    void confirm_levels() {
        for (auto& [number, event] : state_.events) {
            for (auto level : kLevelsHighFirst) {
                std::vector<std::string> members;
                for (const auto& [id, station] : event.stations) {
                    auto found = latest_.find(id);
                    // A station absent from this batch has no current value and so confirms
                    // nothing.
                    if (found == latest_.end()) continue;
                    auto reached = level_of(found->second->intensity);
                    if (reached && at_least(*reached, level)) members.push_back(id);
                }
                for (const auto& group : connected_groups(members, snapshot_)) {
                    if (group.size() < 2) continue;
                    for (const auto& id : group) {
                        auto& station = event.stations.at(id);
                        station.sample = *latest_.at(id);
                        if (!at_least(station.level, level)) station.level = level;
                        extend(station, now_ + hold_time_ms(level));
                    }
                }
            }
        }
    }

    std::vector<ReactionGroup> answer() const {
        std::vector<const ReactionEvent*> ordered;
        for (const auto& [number, event] : state_.events) ordered.push_back(&event);
        // Events come out of the map by ascending number, and the stable sort keeps that order for
        // equal creation times.
        std::stable_sort(ordered.begin(), ordered.end(), [](const ReactionEvent* a, const ReactionEvent* b) {
            return a->created_at < b->created_at;
        });
        std::vector<ReactionGroup> groups;
        for (const auto* event : ordered) {
            for (auto level : kLevelsLowFirst) {
                std::vector<const StationReactionSample*> at_level;
                for (const auto& [id, station] : event->stations) {
                    if (station.level == level) at_level.push_back(&station.sample);
                }
                // `k` restarts for each level of each event. Seven weak stations of event 3 give
                // event-3:weak:0 with five and event-3:weak:1 with two; a single leftover gets its
                // own group here, unlike in `founding_parts`.
                for (std::size_t start = 0, k = 0; start < at_level.size(); start += kPartSize, ++k) {
                    ReactionGroup group;
                    group.id = "event-" + std::to_string(event->id) + ":" + reaction_level_json_text(level) + ":" +
                               std::to_string(k);
                    group.level = level;
                    for (std::size_t i = start; i < std::min(at_level.size(), start + kPartSize); ++i) {
                        // Copies the sample, so the answer stays valid after later steps change
                        // the state.
                        group.samples.push_back(*at_level[i]);
                    }
                    groups.push_back(std::move(group));
                }
            }
        }
        return groups;
    }

    StationReactionDetector::State& state_;
    const std::vector<StationReactionSample>& samples_;
    const double now_;
    NeighbourGraph snapshot_;
    SampleById latest_;
    SampleById triggered_;
};

}  // namespace

StationReactionDetector::StationReactionDetector() : state_(std::make_unique<State>()) {}
// Defined here because destroying the `unique_ptr` needs the complete `State`, which the header
// only declares.
StationReactionDetector::~StationReactionDetector() = default;

std::vector<ReactionGroup> StationReactionDetector::ingest_reaction_samples(std::vector<StationReactionSample> samples,
                                                                            double now) {
    std::lock_guard lock(mutex_);
    // `samples` is this function's own copy and lives until the step is done, which the pointers
    // inside the step need.
    return ReactionStep(*state_, samples, now).run();
}

void StationReactionDetector::reset() {
    // Allocated before the lock: a failed allocation leaves the old state in place. The old state
    // is freed after the lock is released, since locals are destroyed in reverse order.
    auto fresh = std::make_unique<State>();
    std::lock_guard lock(mutex_);
    state_.swap(fresh);
}

}  // namespace quorvel::stations
