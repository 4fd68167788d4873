// The commands of the station networks the main page shows: the GlobalQuake
// stations and the direct global-station receiver.

#include <nlohmann/json.hpp>

#include "core/command_handlers.hpp"
#include "stations/global_stations.hpp"
#include "stations/gq_stations.hpp"

namespace quorvel::stations {

app::Answer handle_get_gq_station_snapshot(app::Call& call) {
    return app::answer_of(get_gq_station_snapshot(call.window()));
}

app::Answer handle_stop_gq_stations(app::Call& call) { return app::answer_of(stop_gq_stations(call.window())); }

app::Answer handle_get_direct_global_stations(app::Call& call) {
    return app::answer_of(get_direct_global_stations(call.window()));
}

app::Answer handle_stop_direct_global_stations(app::Call& call) {
    return app::answer_of(stop_direct_global_stations(call.window()));
}

}  // namespace quorvel::stations
