// Any text through the SeisComP XML station reader: a record or one of its
// messages, never a fault, however deep or wide the document.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stations/station_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    auto record = quorvel::stations::parse_station_metadata(xml);
    if (!record) {
        if (record.error().empty()) std::abort();
        return 0;
    }
    if (record->channels.size() < 3 || record->sensor_response.poles.empty()) std::abort();
    return 0;
}
