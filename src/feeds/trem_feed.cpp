/*
 * Turns the bytes of a TREM event stream into checked, strictly newer frames, and decides whether
 * a downloaded station list is worth keeping. A body chunk enters TremStream::take_chunk, is cut
 * into blocks by SseBlockSplitter, parsed as an event, decoded from JSON or Base64 gzip, checked
 * against the receipt time and handed to the caller's sink. TremStream also holds what outlives a
 * connection: the next endpoint, the failure count and the newest frame time. stream_accepted must
 * run before the first chunk of a connection, and stream_failed after a failure.
 */
#include "feeds/trem_feed.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "feeds/observation_feeds.hpp"
#include "support/base64.hpp"
#include "support/http_reason.hpp"
#include "support/json_read.hpp"
#include "support/rfc3339.hpp"
#include "support/utf8.hpp"
#include "support/text_trim.hpp"
#include "support/digits.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// The result has at least one part, even for empty text, so callers may use front() unchecked.
// Empty parts are kept: "a,,b" gives "a", "" and "b", which keeps columns aligned with their
// header. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<double> parse_finite(std::string_view text) {
    // from_chars takes no "+" sign; a number may carry one sign only.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12x" and "12 " are refused. from_chars also reads "inf"
    // and "nan", hence the finite check.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool is_hex_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), support::is_ascii_hex_digit);
}

std::optional<std::size_t> column_of(const std::vector<std::string_view>& header, std::string_view name) {
    auto found = std::find(header.begin(), header.end(), name);
    if (found == header.end()) return std::nullopt;
    return static_cast<std::size_t>(found - header.begin());
}

// A tab passes as well as 0x20 to 0x7E; empty text passes too.
bool is_visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

Result<std::vector<std::string>> urls_for(const std::vector<std::string>& entries, std::string_view path) {
    std::vector<std::string> urls;
    for (const auto& entry : entries) {
        std::string base = entry.find("://") == std::string::npos ? "https://" + entry : entry;
        auto url = resolve_url_reference(base, path);
        if (!url) return std::move(url).take_error();
        urls.push_back(std::move(*url));
    }
    return urls;
}

struct InflateStream {
    z_stream stream{};
    // Set only after inflateInit2 succeeded, so the destructor ends the stream on each return path
    // but never one that was not initialised.
    bool open = false;
    ~InflateStream() {
        if (open) inflateEnd(&stream);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Endpoints

Result<std::vector<std::string>> trem_sse_urls(const std::vector<std::string>& entries) {
    return urls_for(entries, kTremSsePath);
}

Result<std::vector<std::string>> trem_station_urls(const std::vector<std::string>& entries) {
    return urls_for(entries, kTremStationPath);
}

Status check_trem_sse_head(long status, const std::string* content_type) {
    // The search is case-sensitive and accepts parameters after the type, as in
    // "text/event-stream; charset=utf-8". A 2xx answer with another type is refused too, and the
    // message then carries that 2xx status.
    bool accepted = status >= 200 && status <= 299 && content_type != nullptr && is_visible_ascii(*content_type) &&
                    content_type->find("text/event-stream") != std::string::npos;
    if (accepted) return {};
    auto phrase = http_reason_phrase(status);
    return fail(phrase.empty() ? fmt::format("TREM SSE HTTP {}", status)
                               : fmt::format("TREM SSE HTTP {} {}", status, phrase));
}

std::chrono::milliseconds trem_backoff_delay(std::uint32_t failures) {
    // The shift stops at 4 because 1000 << 4 = 16000 already passes the cap of 15000; an unbounded
    // count would shift past the width of the integer. Two failures give 1000 << 2 = 4000 ms.
    const std::int64_t doubled = std::int64_t{1000} << std::min<std::uint32_t>(failures, 4);
    return std::chrono::milliseconds(std::min<std::int64_t>(doubled, 15'000));
}

// ---------------------------------------------------------------------------
// Server-sent events

std::vector<Result<SseEvent>> SseBlockSplitter::feed(std::string_view chunk) {
    std::vector<Result<SseEvent>> out;
    // Carriage returns are dropped, so the bytes between two of them form one piece.
    while (!chunk.empty()) {
        const auto carriage_return = chunk.find('\r');
        std::string_view piece = chunk.substr(0, carriage_return);
        while (!piece.empty()) {
            // Tested again for each run, because take_run can start skipping in the middle of a
            // piece and skip_rest_of_block can end it there.
            if (skipping_) {
                piece = skip_rest_of_block(piece);
                continue;
            }
            const auto line_feed = piece.find('\n');
            // The line feed stays in the run, so take_run can see block ends across chunk borders
            // by looking at the last buffered byte.
            const std::string_view run = line_feed == std::string_view::npos ? piece : piece.substr(0, line_feed + 1);
            piece.remove_prefix(run.size());
            take_run(run, out);
        }
        if (carriage_return == std::string_view::npos) break;
        chunk.remove_prefix(carriage_return + 1);
    }
    return out;
}

// `run` holds no line feed except perhaps as its last byte, so a block can only
// end when the run is a lone line feed right after another.
void SseBlockSplitter::take_run(std::string_view run, std::vector<Result<SseEvent>>& out) {
    const bool ends_block = run == "\n" && !buffer_.empty() && buffer_.back() == '\n';
    // The terminating line feeds count towards the cap. The test comes before the append, so the
    // buffer never holds more than max_block_bytes_.
    if (buffer_.size() + run.size() > max_block_bytes_) {
        out.push_back(fail(std::string(kOversizedTremBlock)));
        buffer_.clear();
        buffer_.shrink_to_fit();
        // If the run that broke the cap also ended the block, nothing is left to skip, and
        // skipping would swallow the next block. With a cap of 10 and 10 buffered bytes ending in
        // a line feed, one more line feed gives the error and the next block is read normally.
        if (!ends_block) {
            skipping_ = true;
            skipped_line_feed_ = run.back() == '\n';
        }
        return;
    }
    buffer_.append(run);
    if (ends_block) {
        out.push_back(parse_sse_block(buffer_));
        buffer_.clear();
    }
}

// Returns what follows the end of the skipped block, or an empty view when the end has not come
// yet. `rest` must not be empty, since its first and last bytes are read.
std::string_view SseBlockSplitter::skip_rest_of_block(std::string_view rest) {
    std::size_t resume = std::string_view::npos;
    // The two line feeds may lie in different pieces: after a skipped "abc\n", a piece "\nevent:
    // x" resumes at offset 1. Within one piece, "x\n\ny" resumes at offset 3.
    if (skipped_line_feed_ && rest.front() == '\n') {
        resume = 1;
    } else if (auto end = rest.find("\n\n"); end != std::string_view::npos) {
        resume = end + 2;
    }
    if (resume == std::string_view::npos) {
        skipped_line_feed_ = rest.back() == '\n';
        return {};
    }
    skipping_ = false;
    skipped_line_feed_ = false;
    return rest.substr(resume);
}

// Also drops a half-received or half-skipped block, so the tail of one connection cannot be joined
// to the start of the next.
void SseBlockSplitter::reset() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    skipping_ = false;
    skipped_line_feed_ = false;
}

Result<SseEvent> parse_sse_block(std::string_view block) {
    if (auto invalid = first_invalid_utf8(block)) return fail(fmt::format("invalid UTF-8 at byte {}", *invalid));
    SseEvent event;
    bool has_data = false;
    for (std::string_view line : split(block, '\n')) {
        const auto colon = line.find(':');
        // Lines without a colon are ignored. This covers the empty parts that the trailing line
        // feeds leave after the split.
        if (colon == std::string_view::npos) continue;
        const std::string_view field = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        // Just one space after the colon is dropped; further spaces belong to the value.
        if (value.starts_with(' ')) value.remove_prefix(1);
        if (field == "event") {
            event.name = value;
        } else if (field == "data") {
            // A flag is used rather than a test for empty data, so an empty first line still
            // counts: "data:" followed by "data: x" gives "\nx".
            if (has_data) event.data += '\n';
            event.data += value;
            has_data = true;
        }
    }
    return event;
}

// ---------------------------------------------------------------------------
// Frames

Result<std::string> gunzip_capped(std::string_view compressed, std::size_t max_output, std::string_view oversized_text) {
    // Declared first so that its destructor releases zlib's state on the error returns below.
    InflateStream inflater;
    // 16 + MAX_WBITS: a gzip wrapper, and nothing else.
    if (inflateInit2(&inflater.stream, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start decompression");
    inflater.open = true;

    std::string output;
    std::size_t produced = 0;
    // One byte of room past the cap tells "exactly the cap" from "more".
    const std::size_t limit = max_output + 1;
    auto* next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    std::size_t left_in = compressed.size();
    while (true) {
        if (produced == output.size()) {
            if (output.size() == limit) return fail(std::string(oversized_text));
            // The buffer starts at 64 KiB and doubles, so a small frame does not cost the full
            // cap. The last growth is cut to `limit`.
            output.resize(std::min(limit, std::max<std::size_t>(output.size() * 2, 64 * 1024)));
        }
        // zlib counts in uInt, which can be narrower than size_t, so longer input or output is
        // passed in several steps.
        const auto in_step = static_cast<uInt>(std::min<std::size_t>(left_in, std::numeric_limits<uInt>::max()));
        const auto out_step =
            static_cast<uInt>(std::min<std::size_t>(output.size() - produced, std::numeric_limits<uInt>::max()));
        inflater.stream.next_in = next_in;
        inflater.stream.avail_in = in_step;
        // Set again each round because the resize above may have moved the output buffer.
        inflater.stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
        inflater.stream.avail_out = out_step;
        const int code = inflate(&inflater.stream, Z_NO_FLUSH);
        const std::size_t used_in = in_step - inflater.stream.avail_in;
        next_in += used_in;
        left_in -= used_in;
        produced += out_step - inflater.stream.avail_out;
        // Tested before the end of the stream is looked at, so output that ends exactly one byte
        // past the cap is refused as well.
        if (produced > max_output) return fail(std::string(oversized_text));
        // Bytes after the first gzip member are ignored.
        if (code == Z_STREAM_END) break;
        if (code == Z_OK) continue;
        // zlib reports this code when it can make no progress. There is room for output at each
        // call, so with no input left the data was cut short; empty input ends here too.
        if (code == Z_BUF_ERROR && left_in == 0) return fail("gzip: unexpected end of compressed data");
        if (code == Z_MEM_ERROR) return fail("gzip: out of memory");
        // zlib leaves msg null for some failures, so a general text stands in for it.
        const char* reason = inflater.stream.msg;
        return fail(std::string("gzip: ") + (reason ? reason : "corrupt compressed data"));
    }
    output.resize(produced);
    return output;
}

Result<json> decode_trem_frame(std::string_view data) {
    if (data.size() > kTremMaxBytes) return fail(std::string(kOversizedTremPayload));
    // White space is trimmed only to recognise the format; the parser gets the untrimmed data.
    // Text that does not begin with "{" takes the Base64 path, even if it is a JSON array.
    const std::string_view start = support::trim_front_if(data, support::is_ascii_space);
    if (start.starts_with('{')) return json_read::parse_strict(data, kTremMaxJsonDepth);

    std::string packed;
    packed.reserve(data.size());
    std::copy_if(data.begin(), data.end(), std::back_inserter(packed), [](char c) { return !support::is_ascii_space(c); });
    auto compressed = base64_decode_standard(packed);
    if (!compressed) return std::move(compressed).take_error();
    // The compressed size says little about the decompressed size, so the cap is applied again to
    // the output.
    auto text = gunzip_capped(*compressed, kTremMaxBytes, kOversizedTremDecodedFrame);
    if (!text) return std::move(text).take_error();
    return json_read::parse_strict(*text, kTremMaxJsonDepth);
}

bool is_trem_source_name(std::string_view source) {
    constexpr std::string_view prefix = "core-";
    // The size test refuses a bare "core-", which all_of would accept because its range is empty.
    if (source.size() <= prefix.size() || !source.starts_with(prefix)) return false;
    return std::all_of(source.begin() + prefix.size(), source.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Result<std::int64_t> check_trem_frame(const json& frame, std::int64_t receipt_ms) {
    const json* ts_value = nullptr;
    if (frame.is_object()) {
        if (auto found = frame.find("ts"); found != frame.end()) ts_value = &*found;
    }
    // A fractional number such as 1.5 is refused here as a missing timestamp. From here on the
    // frame is known to be an object, which the lookups below need.
    if (ts_value == nullptr || !ts_value->is_number_integer()) return fail(std::string(kTremMissingTimestamp));
    // The JSON library keeps large positive integers as unsigned; converting one above the int64
    // maximum would turn it negative.
    if (ts_value->is_number_unsigned() &&
        ts_value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(std::string(kTremInvalidFrame));
    const std::int64_t ts = ts_value->get<std::int64_t>();

    // The lower bound is tested first, so the subtraction at the end never meets a hugely negative
    // `ts` and cannot overflow. A receipt at 1700000100000 accepts 1700000070000 to 1700000110000,
    // both ends included.
    const bool in_window =
        ts >= kTremMinFrameTs && ts <= receipt_ms + kTremMaxFrameAheadMs && receipt_ms - ts <= kTremMaxFrameAgeMs;
    const auto source = frame.find("source");
    const bool source_ok = source != frame.end() && source->is_string() &&
                           is_trem_source_name(source->get_ref<const std::string&>());
    const auto stations = frame.find("stations");
    const bool stations_ok = stations != frame.end() && stations->is_object();
    if (!in_window || !source_ok || !stations_ok) return fail(std::string(kTremInvalidFrame));
    return ts;
}

// Malformed JSON gives the parser's error, while valid JSON of another shape or without the topic
// counts as a denied subscription.
Status check_trem_info(std::string_view data) {
    auto info = json_read::parse_strict(data, kTremMaxJsonDepth);
    if (!info) return std::move(info).take_error();
    if (info->is_object()) {
        auto topics = info->find("topics");
        if (topics != info->end() && topics->is_array()) {
            for (const auto& topic : *topics) {
                if (topic.is_string() && topic.get_ref<const std::string&>() == kTremTopic) return {};
            }
        }
    }
    return fail(std::string(kTremSubscriptionDenied));
}

json trem_frame_record(std::int64_t ts, json frame, const std::optional<std::string>& station_metadata) {
    json record{{"frameTime", format_rfc3339_ms(ts)}, {"payload", std::move(frame)}};
    // The list is stored as one JSON string, not parsed; without a list the key is left out rather
    // than set to null.
    if (station_metadata) record["stationMetadata"] = *station_metadata;
    return record;
}

// ---------------------------------------------------------------------------
// The stream state

TremStream::TremStream(std::size_t endpoint_count) : endpoint_count_(std::max<std::size_t>(endpoint_count, 1)) {}

// The failure count is not cleared here but in handle_event, so an endpoint that accepts streams
// without sending frames still meets growing waits.
void TremStream::stream_accepted(std::int64_t monotonic_ms) {
    splitter_.reset();
    last_progress_ms_ = monotonic_ms;
    frame_received_ = false;
}

std::optional<std::string> TremStream::frame_timeout(std::int64_t monotonic_ms) const {
    const std::int64_t limit = frame_received_ ? kTremFrameTimeoutMs : kTremFirstFrameTimeoutMs;
    // Only a newer frame moves the progress time, so a stream of "info" events or repeated frames
    // still times out. A stream accepted at 5000 ms without a frame is in time at 17000 and too
    // late at 17001.
    if (monotonic_ms - last_progress_ms_ > limit) return std::string(kTremFrameTimeout);
    return std::nullopt;
}

Status TremStream::take_chunk(std::string_view chunk, TremClocks now, const TremFrameSink& publish) {
    for (auto& block : splitter_.feed(chunk)) {
        // Frames from earlier blocks of this chunk are already published when an error is
        // returned; the later blocks are dropped.
        if (!block) return std::move(block).take_error();
        if (auto handled = handle_event(*block, now, publish); !handled) return handled;
    }
    return {};
}

Status TremStream::handle_event(const SseEvent& event, TremClocks now, const TremFrameSink& publish) {
    if (event.name == "info") return check_trem_info(event.data);
    if (event.name != kTremTopic) return {};

    auto frame = decode_trem_frame(event.data);
    if (!frame) return std::move(frame).take_error();
    auto ts = check_trem_frame(*frame, now.unix_ms);
    if (!ts) return std::move(ts).take_error();
    // An old or repeated frame is no error, but it returns before the progress time and failure
    // count are touched. The initial 0 lies below any `ts` that check_trem_frame accepts, so the
    // first frame passes.
    if (*ts <= newest_frame_time_) return {};

    newest_frame_time_ = *ts;
    last_progress_ms_ = now.monotonic_ms;
    frame_received_ = true;
    failures_ = 0;
    if (publish) publish(*ts, *frame);
    return {};
}

std::optional<std::chrono::milliseconds> TremStream::stream_failed(bool still_subscribed) {
    if (!still_subscribed) return std::nullopt;
    // Taken before the count is raised, so the first failure waits 1 s and the second 2 s.
    const auto delay = trem_backoff_delay(failures_);
    // The constructor keeps endpoint_count_ at 1 or more, so the modulo is defined. Two endpoints
    // alternate 0, 1, 0.
    endpoint_index_ = (endpoint_index_ + 1) % endpoint_count_;
    // Stops at the maximum instead of wrapping to 0, which would bring back the shortest wait.
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    return delay;
}

// ---------------------------------------------------------------------------
// Station list

bool is_valid_trem_station_list(std::string_view text) {
    auto lines = split(support::trim_ascii_space(text), '\n');
    for (auto& line : lines) {
        // Without this, a list with CRLF line ends would have a last header cell such as "lon\r",
        // which matches no name.
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    const auto header = split(lines.front(), ',');
    const auto id = column_of(header, "id");
    const auto lat = column_of(header, "lat");
    const auto lon = column_of(header, "lon");
    if (!id || !lat || !lon) return false;
    // Columns may come in any order: "name,id,lon,lat" puts lat at index 3, so a row needs 4
    // cells. Shorter rows are passed over before they are indexed.
    const std::size_t needed = std::max({*id, *lat, *lon}) + 1;
    // One good row is enough; bad rows neither fail the list nor are removed from it. Quotes have
    // no meaning, so a comma inside them still splits the cell.
    return std::any_of(lines.begin() + 1, lines.end(), [&](std::string_view line) {
        const auto cells = split(line, ',');
        if (cells.size() < needed || !is_hex_id(cells[*id])) return false;
        const auto latitude = parse_finite(cells[*lat]);
        const auto longitude = parse_finite(cells[*lon]);
        return latitude && longitude && std::fabs(*latitude) <= 90 && std::fabs(*longitude) <= 180;
    });
}

std::optional<std::string> accept_trem_station_list(std::string_view body) {
    // The cap is tested on the raw bytes, before the conversion does any work.
    if (body.size() > kTremMaxBytes) return std::nullopt;
    std::string text = utf8_lossy(body);
    if (!is_valid_trem_station_list(text)) return std::nullopt;
    return text;
}

bool TremStationListSchedule::due(bool subscribed, std::int64_t monotonic_ms) const {
    if (!subscribed) return false;
    // With no earlier start the first fetch is due at once. With an interval of 300000, a start at
    // 10000 makes the next one due at 310000.
    return !last_start_ms_ || monotonic_ms - *last_start_ms_ >= interval_ms_;
}

}  // namespace quorvel::feeds
