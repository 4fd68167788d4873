// Any bytes as what a GQ station server sends: the header, then every packet
// the reader yields goes into the station table as the client applies it. An
// error text ends the stream, never a fault; the table keeps its limit.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gq_memory_source.hpp"
#include "stations/gq_object_stream.hpp"
#include "stations/gq_station_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reader = quorvel::fuzz::gq_reader_over(data, size);
    if (!quorvel::stations::gq_read_stream_header(reader)) return 0;
    quorvel::stations::GqStationData state;
    for (int packets = 0; packets < 64; ++packets) {
        auto packet = quorvel::stations::gq_skip_stream_resets(reader);
        if (!packet) break;
        if (!quorvel::stations::gq_handle_station_packets(state, **packet, 1'797'233'405'250)) break;
    }
    return 0;
}
