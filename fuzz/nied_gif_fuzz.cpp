// Any bytes as a NIED picture: the GIF check and the sampling at the stations of
// a layer answer with an error text or samples, never a fault, also for
// stations placed on the picture's edge or far outside it.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "feeds/nied.hpp"

namespace {

using quorvel::feeds::NiedStationSpec;

// Stations inside every picture the check lets through.
const std::vector<NiedStationSpec>& inside_stations() {
    static const std::vector<NiedStationSpec> stations = {
        {"ORIGIN", "K_net", 0, 0},
        {"CENTRE", "kiK_net", 175, 200},
        {"LAST", "kiK_net", 350, 393},
    };
    return stations;
}

// The same with stations past the edge of some or all pictures.
const std::vector<NiedStationSpec>& outside_stations() {
    static const std::vector<NiedStationSpec> stations = {
        {"ORIGIN", "K_net", 0, 0},
        {"EDGE", "kiK_net", 351, 399},
        {"FAR", "K_net", 4'294'967'295u, 4'294'967'295u},
    };
    return stations;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> picture(data, size);
    (void)quorvel::feeds::validate_nied_gif(picture);
    // The length picks the layer and the station set, so the picture's bytes stay whole.
    const std::string_view layer = quorvel::feeds::kNiedLayers[size % quorvel::feeds::kNiedLayers.size()];
    const auto& stations = (size / 4) % 2 == 0 ? inside_stations() : outside_stations();
    auto samples = quorvel::feeds::sample_nied_image(picture, layer, stations);
    if (samples && samples->size() > stations.size()) std::abort();
    if (size >= 3) {
        (void)quorvel::feeds::match_intensity_color(data[0], data[1], data[2]);
        (void)quorvel::feeds::pga_from_color(data[0], data[1], data[2]);
    }
    return 0;
}
