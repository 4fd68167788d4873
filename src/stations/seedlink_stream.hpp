#pragma once
// The SeedLink stream worker: the only code that talks to the user's station.
// On its own thread it follows the monitor's enabled flag and generation; while
// enabled it connects to the configured SeedLink v3 server, selects the station
// and its channels, reads "SL" packets of miniSEED records (each as long as its
// own header says: 512 bytes as a rule, other sizes and miniSEED 3 too), keeps
// the geophone records in the block ring, measures every matching record (in
// one-second pieces, see record_slices.hpp) and writes the results into the
// monitor. Records without samples are passed over. A fault ends the connection,
// is shown in the status and is retried 2 s later; the next connection asks the
// server to go on where the last one stopped, so nothing is lost across it. A
// change of generation restarts at once, afresh.
//
// A quiet stream is not a fault: between packets the wait is 4 s plus the longest
// span one record of the stream has covered (at most 120 s), and until the
// stream's first record shows that span, a generous 60 s is assumed. A new
// connection goes on from the last packet read ("DATA <sequence>"); before any
// was read, from the time the station was first selected ("TIME"), so records
// the server took in while the worker reconnected still come. A record such a
// resume delivers again is dropped, not measured twice.
//
// Blocking I/O with bounded waits (4 s per read or write, 2 s per connection try
// within a 4 s budget for at most 8 addresses, the silence above between
// packets). Every wait also watches the thread's stop flag and the generation,
// so a disconnect takes effect within a fraction of a second and stopping the
// thread never hangs.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "stations/station_monitor.hpp"
#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr const char* kStationStreamThreadName = "anyshake-station-monitor";
inline constexpr std::size_t kSeedLinkMaxReplyBytes = 1024;

struct StationStreamTimings {
    std::chrono::milliseconds idle_poll{100};
    std::chrono::milliseconds retry_after_fault{2000};
    std::chrono::milliseconds io_timeout{4000};
    // The record span assumed until the stream's first record shows its own: the
    // silence allowed before the first packet is io_timeout plus this.
    std::chrono::milliseconds assumed_record_span{60000};
    std::chrono::milliseconds connect_try{2000};
    std::chrono::milliseconds connect_budget{4000};
    std::size_t max_addresses = 8;
};

// The worker's loop; returns when `stop` is set.
void run_station_stream(StationMonitor& monitor, const std::atomic<bool>& stop,
                        const StationStreamTimings& timings = {});

// The worker on its own named thread; stopping (the destructor) joins it.
class StationStream {
public:
    // Errors: the system's text when the thread cannot be created.
    static Result<std::unique_ptr<StationStream>> start(std::shared_ptr<StationMonitor> monitor,
                                                        StationStreamTimings timings = {});
    ~StationStream();
    StationStream(const StationStream&) = delete;
    StationStream& operator=(const StationStream&) = delete;

private:
    StationStream() = default;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Is `header` an "SL" packet header with six hexadecimal digits?
bool is_seedlink_data_header(std::string_view header);

}  // namespace quorvel::stations
