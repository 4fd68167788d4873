/*
 * Reads one HTTP answer into memory under a byte cap and turns error statuses, malformed UTF-8 and
 * malformed JSON into results a command can pass on. fetch_capped drives the client's stream: the
 * head handler asks the command's `judge_status`, the data handler collects chunks, and both leave
 * their outcome in locals that are read once the stream has returned.
 */
#include "services/public_fetch.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/endpoints.hpp"
#include "support/http_reason.hpp"
#include "support/json_read.hpp"

namespace quorvel::services {

std::unique_ptr<HttpClient> make_public_client() {
    return std::make_unique<HttpClient>(HttpClientOptions{.extra_ca_file = endpoints().ca_file()});
}

std::string status_with_reason(long status) {
    std::string_view reason = http_reason_phrase(status);
    return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

std::string http_status_error(long status) {
    // Everything below 500 reads as "client", so this is meant for 400 to 599, the range
    // refuse_error_status passes in.
    const char* kind = status < 500 ? "client" : "server";
    return fmt::format("HTTP status {} error ({})", kind, status_with_reason(status));
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The width a lead byte announces; 0 for a byte that cannot start a sequence.
int utf8_width(unsigned char lead) {
    if (lead < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms; F5 and above would pass
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The allowed range of the byte after `lead`, which rules out overlong forms,
// surrogates and values above U+10FFFF.
bool second_byte_fits(unsigned char lead, unsigned char second) {
    // E0 80 would spell a value below U+0800 in three bytes, and ED A0 would start the surrogate
    // U+D800; both fail here.
    switch (lead) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return is_continuation(second);
    }
}

std::string invalid_sequence(std::size_t length, std::size_t index) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, index);
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto size = bytes.size();
    std::size_t index = 0;
    while (index < size) {
        const auto lead = static_cast<unsigned char>(bytes[index]);
        const int width = utf8_width(lead);
        if (width == 1) {
            ++index;
            continue;
        }
        if (width == 0) return invalid_sequence(1, index);
        for (int offset = 1; offset < width; ++offset) {
            // Tested before each byte is read, so E2 82 at the very end counts as incomplete, not
            // as invalid.
            if (index + offset >= size) return fmt::format("incomplete utf-8 byte sequence from index {}", index);
            const auto byte = static_cast<unsigned char>(bytes[index + offset]);
            const bool fits = offset == 1 ? second_byte_fits(lead, byte) : is_continuation(byte);
            // `offset` equals the number of bytes that still fitted: E2 82 41 at index 5 reports 2
            // bytes from index 5.
            if (!fits) return invalid_sequence(static_cast<std::size_t>(offset), index);
        }
        index += static_cast<std::size_t>(width);
    }
    return std::nullopt;
}

Result<nlohmann::json> parse_fetched_json(std::string_view body) { return json_read::parse_strict(body); }

StatusVerdict refuse_error_status(long status) {
    if (status >= 400 && status <= 599) return StatusVerdict::refuse(http_status_error(status));
    return StatusVerdict::read();
}

Result<FetchedBody> fetch_capped(HttpClient& client, HttpRequest request, const CappedFetch& fetch) {
    // Lifts the request's own limit so that `fetch.cap` decides and an oversized body gets the
    // command's `too_large` text.
    request.max_body_bytes = std::numeric_limits<std::size_t>::max();
    FetchedBody fetched;
    std::optional<StatusVerdict> verdict;
    std::optional<std::string> refusal;
    // The head arrives as soon as it is complete, before any body byte.
    auto judge = [&](long status) {
        // The verdict is kept because judge runs again after the stream; `judge_status` is asked
        // once per fetch.
        if (!verdict) verdict = fetch.judge_status(status);
        if (verdict->kind == StatusVerdict::Kind::refuse) refusal = verdict->error;
        return verdict->kind == StatusVerdict::Kind::read_body;
    };
    HttpStreamHandler handler;
    handler.on_head = [&](const HttpResponseHead& head) { return judge(head.status); };
    handler.on_data = [&](std::string_view chunk) {
        // The bytes held never exceed the cap, so the subtraction cannot wrap. With a cap of 10
        // and 8 held, a chunk of 2 passes and one of 3 is refused.
        if (chunk.size() > fetch.cap - fetched.body.size()) {
            refusal = std::string(fetch.too_large);
            return false;
        }
        fetched.body.append(chunk);
        return true;
    };
    auto head = client.stream(request, std::move(handler));
    if (!head) return std::move(head).take_error();
    // Applies the verdict even if the head handler was not called; otherwise it repeats the stored
    // one and leaves a `too_large` refusal in place.
    judge(head->status);
    if (refusal) return fail(std::move(*refusal));
    fetched.head = std::move(head).value();
    return fetched;
}

}  // namespace quorvel::services
