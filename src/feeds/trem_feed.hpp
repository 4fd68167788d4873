#pragma once
// TREM: the real-time station frames of the hub source "trem", read from a
// server-sent-events stream, and the station list attached to them.
//
// This module holds every rule of the feed and no I/O and no clock: callers
// pass the time in. The asynchronous driver (`run_trem_sse_client`, wired to
// the hub and the HTTP client elsewhere) does this:
//
//   stream = TremStream(urls.size()); stations = TremStationListSchedule()
//   loop:
//     while !hub.source_has_subscribers("trem"): sleep kTremIdleSleep
//     hub.count_request("trem")
//     GET urls[stream.endpoint_index()] with "Accept: text/event-stream",
//         connect time-out kTremConnectTimeout, response head within kTremHeadTimeout
//       transport error / head deadline -> failure kTremConnectionFailed
//       check_trem_sse_head(status, content-type) fails -> failure with its text
//     hub.count_connection("trem"); stream.stream_accepted(monotonic ms)
//     read loop:
//       no subscriber any more -> close, back to the top (no failure)
//       stream.frame_timeout(monotonic ms) -> failure with its text
//       wait up to kTremReadWait for a chunk; none -> repeat the read loop
//       body error -> failure with the client's text; end of body -> kTremStreamEnded
//       stream.take_chunk(chunk, {utc_now_ms, monotonic ms}, sink) fails -> failure
//         sink(ts, frame): record = trem_frame_record(ts, frame, <copy of the station list>)
//                          publish "trem" with status "ready", no reason, frame time ts
//     failure: close; delay = stream.stream_failed(hub.source_has_subscribers("trem"))
//       delay -> hub.mark_feed_interrupted("trem", text); sleep *delay
//
//   station-list task, every kTremStationRoundSleep:
//     if stations.due(hub.source_has_subscribers("trem"), monotonic ms):
//       stations.started(now); for url in trem_station_urls(...):
//         GET url (time-out kTremStationRequestTimeout, body cap kTremMaxBytes), 2xx only
//         if accept_trem_station_list(body) -> store it under its lock; stop

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::feeds {

// Every buffer filled from TREM is capped at this many bytes: a stream block,
// a frame's data, a decompressed frame and the station list.
inline constexpr std::size_t kTremMaxBytes = 2'097'152;
inline constexpr std::size_t kTremMaxJsonDepth = 128;

inline constexpr std::string_view kTremSsePath = "/api/v1/trem/sse?topics=trem.rts.v1&mode=live";
inline constexpr std::string_view kTremStationPath = "/resource/station";
inline constexpr std::string_view kTremTopic = "trem.rts.v1";

inline constexpr std::string_view kTremConnectionFailed = "TREM connection failed";
inline constexpr std::string_view kTremFrameTimeout = "TREM source frame timeout";
inline constexpr std::string_view kTremStreamEnded = "TREM stream ended";
inline constexpr std::string_view kOversizedTremBlock = "Oversized TREM SSE block";
inline constexpr std::string_view kOversizedTremPayload = "Oversized TREM payload";
inline constexpr std::string_view kOversizedTremDecodedFrame = "Oversized TREM decoded frame";
inline constexpr std::string_view kTremSubscriptionDenied = "TREM rts.v1 subscription denied";
inline constexpr std::string_view kTremMissingTimestamp = "TREM missing source timestamp";
inline constexpr std::string_view kTremInvalidFrame = "Invalid or stale TREM rts.v1 frame";

inline constexpr std::chrono::milliseconds kTremConnectTimeout{8'000};
inline constexpr std::chrono::milliseconds kTremHeadTimeout{12'000};
inline constexpr std::chrono::milliseconds kTremReadWait{1'000};
inline constexpr std::chrono::milliseconds kTremIdleSleep{1'000};
// Quiet time allowed before the first frame of a stream, and between frames after it.
inline constexpr std::int64_t kTremFirstFrameTimeoutMs = 12'000;
inline constexpr std::int64_t kTremFrameTimeoutMs = 30'000;
// A frame's `ts` must lie within [receipt - 30 s, receipt + 10 s] and be a Unix time in ms.
inline constexpr std::int64_t kTremMaxFrameAgeMs = 30'000;
inline constexpr std::int64_t kTremMaxFrameAheadMs = 10'000;
inline constexpr std::int64_t kTremMinFrameTs = 1'000'000'000'000;

inline constexpr std::chrono::milliseconds kTremStationRoundSleep{1'000};
inline constexpr std::chrono::milliseconds kTremStationRequestTimeout{8'000};
inline constexpr std::int64_t kTremStationListIntervalMs = 300'000;

// ---------------------------------------------------------------------------
// Endpoints

// The URLs of the stream or of the station list, one per entry of the endpoint
// table ("trem-sse", "trem-resource"): an entry is a base URL, or a bare
// "host[:port]", which means HTTPS. The paths are fixed.
Result<std::vector<std::string>> trem_sse_urls(const std::vector<std::string>& entries);
Result<std::vector<std::string>> trem_station_urls(const std::vector<std::string>& entries);

// The check of the stream's response head: a 2xx status and a visible-ASCII
// "content-type" (null when absent) containing "text/event-stream". Fails with
// "TREM SSE HTTP <code> <reason phrase>".
Status check_trem_sse_head(long status, const std::string* content_type);

// Waits between attempts after `failures` consecutive failures: 1, 2, 4, 8, then 15 s.
std::chrono::milliseconds trem_backoff_delay(std::uint32_t failures);

// ---------------------------------------------------------------------------
// Server-sent events

struct SseEvent {
    std::string name;  // empty when the block names none
    std::string data;  // the "data" lines joined with line feeds
    bool operator==(const SseEvent&) const = default;
};

// Splits an event-stream body into blocks, whatever the chunking: carriage
// returns are dropped and a block ends at two consecutive line feeds. A block
// growing past `max_block_bytes` gives kOversizedTremBlock once; the rest of that
// block is skipped without being kept and the next block is read normally, so
// memory stays bounded by the cap. A block that is not UTF-8 gives its error.
class SseBlockSplitter {
public:
    explicit SseBlockSplitter(std::size_t max_block_bytes = kTremMaxBytes) : max_block_bytes_(max_block_bytes) {}

    // The blocks completed by this chunk, in order: an event or a block's error.
    std::vector<Result<SseEvent>> feed(std::string_view chunk);

    // Bytes of the block still being received.
    std::size_t buffered() const { return buffer_.size(); }
    void reset();

private:
    void take_run(std::string_view run, std::vector<Result<SseEvent>>& out);
    std::string_view skip_rest_of_block(std::string_view rest);

    std::size_t max_block_bytes_;
    std::string buffer_;
    bool skipping_ = false;
    bool skipped_line_feed_ = false;  // while skipping: the last byte seen was a line feed
};

// The event of one complete block (trailing line feeds included or not).
Result<SseEvent> parse_sse_block(std::string_view block);

// ---------------------------------------------------------------------------
// Frames

// Decompresses one gzip member, producing at most `max_output` bytes; more gives
// `oversized_text`. A corrupt or truncated stream gives zlib's description.
Result<std::string> gunzip_capped(std::string_view compressed, std::size_t max_output, std::string_view oversized_text);

// The JSON of a "trem.rts.v1" event's data: JSON text as is, otherwise
// Base64 (white space removed) of gzip-compressed JSON, each step capped.
Result<nlohmann::json> decode_trem_frame(std::string_view data);

// The frame's `ts` when the frame is acceptable at `receipt_ms` (Unix ms, plain
// system clock): an integer `ts` (else kTremMissingTimestamp) within the time
// window, a `source` named like "core-..." and a `stations` object (else kTremInvalidFrame).
Result<std::int64_t> check_trem_frame(const nlohmann::json& frame, std::int64_t receipt_ms);

// "core-" followed by at least one of a-z, 0-9 and "-".
bool is_trem_source_name(std::string_view source);

// An "info" event: JSON whose `topics` array lists "trem.rts.v1".
Status check_trem_info(std::string_view data);

// The data published for "trem": {"frameTime", "payload", "stationMetadata"?}, keys in byte order.
nlohmann::json trem_frame_record(std::int64_t ts, nlohmann::json frame, const std::optional<std::string>& station_metadata);

// ---------------------------------------------------------------------------
// The stream state

struct TremClocks {
    std::int64_t unix_ms = 0;       // plain system clock: the receipt time of events
    std::int64_t monotonic_ms = 0;  // progress and time-outs
};

// Called for every frame newer than all before it, in stream order; the frame
// may be moved from.
using TremFrameSink = std::function<void(std::int64_t ts, nlohmann::json& frame)>;

// The state of the stream task between connections: which endpoint is next,
// the failure count behind the back-off, the newest frame published (never
// reset, so a frame is never published twice across reconnections) and the
// progress of the current stream.
class TremStream {
public:
    explicit TremStream(std::size_t endpoint_count = 2);

    std::size_t endpoint_index() const { return endpoint_index_; }
    std::uint32_t failures() const { return failures_; }
    std::int64_t newest_frame_time() const { return newest_frame_time_; }
    bool frame_received() const { return frame_received_; }

    // A stream was accepted: a fresh block buffer, and the progress clock starts.
    void stream_accepted(std::int64_t monotonic_ms);

    // kTremFrameTimeout once the stream has been quiet too long: 12 s before its
    // first frame, 30 s after one.
    std::optional<std::string> frame_timeout(std::int64_t monotonic_ms) const;

    // Handles one body chunk. The first error ends the stream: the caller closes
    // it and calls `stream_failed`.
    Status take_chunk(std::string_view chunk, TremClocks now, const TremFrameSink& publish);

    // The stream failed. While somebody still subscribes: switches to the next
    // endpoint, counts the failure and answers the wait before the next attempt
    // (the caller marks the source interrupted first). Otherwise changes nothing
    // and answers none: the task goes idle at once.
    std::optional<std::chrono::milliseconds> stream_failed(bool still_subscribed);

private:
    Status handle_event(const SseEvent& event, TremClocks now, const TremFrameSink& publish);

    std::size_t endpoint_count_;
    std::size_t endpoint_index_ = 0;
    std::uint32_t failures_ = 0;
    std::int64_t newest_frame_time_ = 0;
    std::int64_t last_progress_ms_ = 0;
    bool frame_received_ = false;
    SseBlockSplitter splitter_;
};

// ---------------------------------------------------------------------------
// Station list

// A comma-separated list whose header names "id", "lat" and "lon" and which has
// at least one row with a hexadecimal id and coordinates within range.
bool is_valid_trem_station_list(std::string_view text);

// The text to keep from a station-list body, or none when it is refused
// (larger than kTremMaxBytes, or no valid list).
std::optional<std::string> accept_trem_station_list(std::string_view body);

// When the station-list task fetches: while "trem" is subscribed, and at most
// once per 300 s (`interval_ms`) counted from the start of the previous fetch.
class TremStationListSchedule {
public:
    explicit TremStationListSchedule(std::int64_t interval_ms = kTremStationListIntervalMs)
        : interval_ms_(interval_ms) {}

    bool due(bool subscribed, std::int64_t monotonic_ms) const;
    void started(std::int64_t monotonic_ms) { last_start_ms_ = monotonic_ms; }

private:
    std::int64_t interval_ms_;
    std::optional<std::int64_t> last_start_ms_;
};

}  // namespace quorvel::feeds
