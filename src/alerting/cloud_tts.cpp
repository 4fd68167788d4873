/*
 * Turns a checked speech request into audio messages for the page, with one synthesis active at a
 * time. run_cloud_tts checks the request, registers it with CloudTtsState, then races
 * cloud_tts_synthesize against a cancel signal and a deadline thread. Synthesis does the HTTP work
 * for either service, and both roads end in Delivery, which counts the bytes, recognises the
 * format and sends the Base64 message. An atomic outcome, set once by cancel or deadline,
 * overrides whatever the exchange reported. Errors travel as Status values holding the text shown
 * to the user, and the first one ends the synthesis.
 */
#include "alerting/cloud_tts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/base64.hpp"
#include "support/curl_url.hpp"
#include "support/endpoints.hpp"
#include "support/json_read.hpp"
#include "support/text_length.hpp"
#include "support/text_trim.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxSpeechIdBytes = 80;
// Counted in Unicode scalars, not bytes: 500 emoji of four bytes each, 2000 bytes in all, still
// pass.
constexpr std::size_t kMaxTextScalars = 500;
// Counted in UTF-16 units, so a scalar from U+10000 upwards takes two. A text of 500 such scalars
// is cut into 9 segments: eight of 60 scalars and one of 20.
constexpr std::size_t kSegmentUnits = 120;
constexpr std::size_t kSentenceUnits = 24;
constexpr std::string_view kDoneEvent = R"({"type":"done"})";

// One provider and language pair with the voices it accepts. The views point at string literals,
// so a row owns no text.
struct VoiceRow {
    std::string_view provider;
    std::string_view language;
    std::vector<std::string_view> voices;
};

// The pair is the key: a voice is valid in its own row and nowhere else, so "male" passes for
// "scratch" with ja-JP but not with zh-CN. The table is built on the first call and shared
// afterwards.
const std::array<VoiceRow, 4>& voice_table() {
    static const std::array<VoiceRow, 4> rows = {{
        {"kokoro", "zh-CN", {"zf_xiaobei", "zf_xiaoni", "zf_xiaoxiao", "zm_yunjian"}},
        {"kokoro", "ja-JP", {"jf_alpha", "jf_gongitsune"}},
        {"scratch", "zh-CN", {"female"}},
        {"scratch", "ja-JP", {"female", "male"}},
    }};
    return rows;
}

// Decodes one scalar of valid UTF-8 at `at` and advances past it.
char32_t next_scalar(std::string_view text, std::size_t& at) {
    // The lead byte gives the length and its payload bits, and each continuation byte adds six
    // more. For E3 80 82 the lead leaves 3, then 3 * 64 + 0 = 192, then 192 * 64 + 2 = 0x3002.
    // Callers must pass `at` below text.size().
    auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t scalar = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (std::size_t k = 1; k < length && at + k < text.size(); ++k)
        scalar = (scalar << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    at += length;
    return scalar;
}

// UTF-8 validity comes first because next_scalar relies on it. Angle brackets and control
// characters are refused, which includes tab and newline, and so is a text that is empty or made
// up of white space.
bool valid_text(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    std::size_t count = 0;
    bool only_space = true;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = next_scalar(text, at);
        ++count;
        if (c == '<' || c == '>' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
        if (!support::is_unicode_space(c)) only_space = false;
    }
    return count > 0 && count <= kMaxTextScalars && !only_space;
}

bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxSpeechIdBytes) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// A Content-Type that fails this test is treated as absent by streaming(), so such an answer ends
// with kNotStreaming.
bool printable_header(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// An address that cannot be parsed gives an empty host, which cloud_tts_endpoints leaves out of
// the allowed list.
std::string host_of(const std::string& base) {
    auto parsed = parse_url(base);
    return parsed ? parsed->host : std::string();
}

// Drops trailing slashes of the base so that a path beginning with "/" joins with exactly one,
// whether the base was configured with a slash or without.
std::string join_path(std::string_view base, std::string_view path) {
    std::string url(base);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + std::string(path);
}

// The JSON is put together by hand without escaping. That holds because the Base64 alphabet needs
// none and the media type is one of the fixed strings of sniff_tts_audio; free text must not be
// passed here.
std::string audio_event(std::string_view bytes, std::string_view mime) {
    return R"({"type":"audio","audio":")" + base64_encode_standard(bytes) + R"(","mime":")" + std::string(mime) +
           "\"}";
}

// The running audio total of one synthesis and the road of each body to the page.
class Delivery {
public:
    // Keeps a reference to the callback, so the TtsSend must outlive this object.
    explicit Delivery(const TtsSend& send) : send_(send) {}

    // The body is counted before it is checked, so the cap covers the sum of all pieces and not
    // just this one. Each piece must start with a recognisable audio header of its own; an empty
    // body has none and gives kUnknownAudio.
    Status deliver(std::string_view body) {
        total_ += body.size();
        if (total_ > kTtsAudioCap) return fail(tts_text::kTooLarge);
        auto mime = sniff_tts_audio(body);
        if (!mime) return fail(tts_text::kUnknownAudio);
        if (!send_(audio_event(body, *mime))) return fail(tts_text::kWindowClosed);
        return {};
    }
    std::size_t total() const { return total_; }

private:
    const TtsSend& send_;
    std::size_t total_ = 0;
};

// Holds references to the client, options, delivery and cancel token, all of which must outlive
// it. streaming() and segments() are the two entry points, and both use request_for() so that
// timeouts, redirects and proxy are treated alike.
class Synthesis {
public:
    Synthesis(HttpClient& client, const TtsSynthesisOptions& options, Delivery& delivery, const CancelToken& cancel)
        : client_(client), options_(options), delivery_(delivery), cancel_(cancel) {}

    Status streaming(const CloudTtsRequest& request) {
        json body = json::object();
        body["model"] = "kokoro";
        body["text"] = request.text;
        body["voice"] = request.voice;
        // The service gets the short language code, while the request carries the full tag.
        // Anything but ja-JP becomes "zh", which relies on check_cloud_tts_request having limited
        // the languages to two.
        body["language"] = request.language == "ja-JP" ? "ja" : "zh";
        body["speed"] = request.rate;
        body["format"] = "wav";
        body["stream"] = true;
        // Member order as documented.
        nlohmann::ordered_json ordered = {{"model", body["model"]},       {"text", body["text"]},
                                          {"voice", body["voice"]},       {"language", body["language"]},
                                          {"speed", body["speed"]},       {"format", body["format"]},
                                          {"stream", body["stream"]}};
        auto post = request_for(join_path(options_.endpoints.stream_base, "/v1/tts/stream/"));
        post.method = "POST";
        post.headers = {{"Content-Type", "application/json"}};
        post.body = ordered.dump();

        // Set from the Content-Type in on_head and read by on_data to choose between collecting
        // one JSON document and parsing events piece by piece. It stays unknown when no head
        // reached the handler.
        enum class Mode { unknown, json, events } mode = Mode::unknown;
        // A default Status counts as success, so `!failure` becomes true once a handler has stored
        // an error. The handlers write it by reference and it is read after the exchange.
        Status failure;
        std::string json_body;
        std::size_t stream_total = 0;
        bool done = false;
        TtsEventLines lines;
        HttpStreamHandler handler;
        handler.on_head = [&](const HttpResponseHead& head) {
            if (auto status = check_tts_status(head.status); !status) {
                failure = status;
                return false;
            }
            const std::string* type = head.header("Content-Type");
            std::string_view value = type && printable_header(*type) ? std::string_view(*type) : std::string_view();
            if (value.starts_with("application/json")) {
                mode = Mode::json;
            } else if (value.starts_with("text/event-stream")) {
                mode = Mode::events;
            } else {
                failure = fail(tts_text::kNotStreaming);
                return false;
            }
            return true;
        };
        handler.on_data = [&](std::string_view chunk) {
            if (mode == Mode::json) {
                // Checked before appending, so json_body never grows past 16 KiB.
                if (json_body.size() + chunk.size() > kTtsJsonCap) {
                    failure = fail(tts_text::kTooLarge);
                    return false;
                }
                json_body.append(chunk);
                return true;
            }
            // Counts raw stream bytes, with Base64 and event framing included, whereas Delivery
            // counts decoded audio. Base64 turns 8 MiB of audio into about 10.7 MiB, which is why
            // this cap is the larger of the two.
            stream_total += chunk.size();
            if (stream_total > kTtsStreamCap) {
                failure = fail(tts_text::kTooLarge);
                return false;
            }
            std::vector<std::string> events;
            if (auto fed = lines.feed(chunk, events); !fed) {
                failure = fed;
                return false;
            }
            // Handles the whole batch even when an early event sets `done`, so audio later in the
            // same chunk is still delivered. No further chunk is asked for after that.
            for (const auto& data : events) {
                if (auto handled = handle_event(data, done); !handled) {
                    failure = handled;
                    return false;
                }
            }
            return !done;
        };
        auto exchanged = client_.stream(post, std::move(handler), cancel_);
        // The handler's own error is looked at first, since it names the cause; a broken exchange
        // without one becomes the general connection message.
        if (!failure) return failure;
        if (!exchanged) return fail(tts_text::kConnectFailed);
        if (mode == Mode::unknown) {
            // An answer without a body: the head still decides.
            if (auto status = check_tts_status(exchanged->status); !status) return status;
            const std::string* type = exchanged->header("Content-Type");
            std::string_view value = type && printable_header(*type) ? std::string_view(*type) : std::string_view();
            if (value.starts_with("application/json")) {
                mode = Mode::json;
            } else if (!value.starts_with("text/event-stream")) {
                return fail(tts_text::kNotStreaming);
            } else {
                mode = Mode::events;
            }
        }
        // With an empty body, the JSON road ends in kInvalidAnswer because an empty text does not
        // parse, and the event road ends in kStreamInterrupted because `done` was never set.
        if (mode == Mode::json) return finished_file(json_body);
        // Closing the connection is not proof of a complete answer. Without the explicit done
        // event the audio may be cut short, even if pieces were already sent to the page.
        if (!done) return fail(tts_text::kStreamInterrupted);
        return {};
    }

    Status segments(const CloudTtsRequest& request) {
        // This service takes "cmn-CN" where the request says zh-CN. Its voices are the words
        // "female" and "male", which is why the voice goes out as `gender` below.
        const std::string locale = request.language == "ja-JP" ? "ja-JP" : "cmn-CN";
        // Segments are fetched one after another and each is delivered before the next is
        // requested, so the page receives them in text order. A failure midway ends the loop but
        // leaves the earlier pieces delivered.
        for (const auto& segment : split_tts_segments(request.text)) {
            auto url = append_query(join_path(options_.endpoints.synth_base, "/synth"),
                                    {{"locale", locale}, {"gender", request.voice}, {"text", segment}});
            if (!url) return fail(tts_text::kConnectFailed);
            std::string body;
            Status failure;
            HttpStreamHandler handler;
            handler.on_head = [&](const HttpResponseHead& head) {
                failure = check_tts_status(head.status);
                return static_cast<bool>(failure);
            };
            handler.on_data = [&](std::string_view chunk) {
                // Adds what earlier segments already delivered, so the limit applies to the whole
                // synthesis: after 7 MiB delivered, the next segment may buffer at most 1 MiB.
                if (body.size() + chunk.size() + delivery_.total() > kTtsAudioCap) {
                    failure = fail(tts_text::kTooLarge);
                    return false;
                }
                body.append(chunk);
                return true;
            };
            auto exchanged = client_.stream(request_for(*url), std::move(handler), cancel_);
            if (!failure) return failure;
            if (!exchanged) return fail(tts_text::kConnectFailed);
            // Checks the status again because the head handler may not have run for an answer
            // without a body.
            if (auto status = check_tts_status(exchanged->status); !status) return status;
            if (auto delivered = delivery_.deliver(body); !delivered) return delivered;
        }
        return {};
    }

private:
    HttpRequest request_for(const std::string& url) const {
        HttpRequest request;
        request.url = url;
        request.connect_timeout = options_.connect_timeout;
        request.timeout = options_.request_timeout;
        // A redirect could lead to a host that check_tts_audio_url never saw. It is not followed,
        // and its 3xx status is then refused by check_tts_status.
        request.follow_redirects = false;
        request.max_body_bytes = SIZE_MAX;  // every read counts its own cap
        // Chosen per address, since the bypass list can send one host direct and another through
        // the proxy.
        request.proxy = options_.proxy.for_request(url);
        return request;
    }

    // One completed event of the stream.
    Status handle_event(const std::string& data, bool& done) {
        // Parsing without exceptions: malformed JSON comes back as a discarded value and ends the
        // stream. Valid JSON that is not an object is ignored. `"error": null` does not count as
        // an error, while another value there wins over audio in the same event.
        auto parsed = json::parse(data, nullptr, false);
        if (parsed.is_discarded()) return fail(tts_text::kBadStream);
        if (!parsed.is_object()) return {};
        if (auto error = parsed.find("error"); error != parsed.end() && !error->is_null())
            return fail(tts_text::kSynthesisFailed);
        if (auto chunk = parsed.find("chunk"); chunk != parsed.end() && chunk->is_string()) {
            auto audio = base64_decode_standard(chunk->get_ref<const std::string&>());
            if (!audio) return fail(tts_text::kBadAudioEncoding);
            if (auto delivered = delivery_.deliver(*audio); !delivered) return delivered;
        }
        // Read after the chunk, so one event can carry the last audio and the end mark together.
        // The value must be the boolean true; the number 1 or the string "true" does not end the
        // stream.
        if (auto finished = parsed.find("done"); finished != parsed.end() && *finished == true) done = true;
        return {};
    }

    // A JSON answer: the address of a finished file on the service's own hosts.
    Status finished_file(const std::string& text) {
        auto parsed = json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return fail(tts_text::kInvalidAnswer);
        auto status = parsed.is_object() ? parsed.find("status") : parsed.end();
        if (!parsed.is_object() || status == parsed.end() || !status->is_string() ||
            (*status != "completed" && *status != "cached"))
            return fail(tts_text::kNotReady);
        auto address = parsed.find("result_url");
        if (address == parsed.end() || !address->is_string()) return fail(tts_text::kUrlMissing);
        const std::string url = address->get<std::string>();
        // The address comes from the service's answer, so it must pass the host check before it is
        // fetched.
        if (auto allowed = check_tts_audio_url(url, options_.endpoints.result_hosts); !allowed) return allowed;

        std::string body;
        Status failure;
        HttpStreamHandler handler;
        handler.on_head = [&](const HttpResponseHead& head) {
            failure = check_tts_status(head.status);
            return static_cast<bool>(failure);
        };
        handler.on_data = [&](std::string_view chunk) {
            if (body.size() + chunk.size() > kTtsAudioCap) {
                failure = fail(tts_text::kTooLarge);
                return false;
            }
            body.append(chunk);
            return true;
        };
        auto exchanged = client_.stream(request_for(url), std::move(handler), cancel_);
        if (!failure) return failure;
        if (!exchanged) return fail(tts_text::kConnectFailed);
        if (auto checked = check_tts_status(exchanged->status); !checked) return checked;
        return delivery_.deliver(body);
    }

    HttpClient& client_;
    const TtsSynthesisOptions& options_;
    Delivery& delivery_;
    const CancelToken& cancel_;
};

}  // namespace

Result<CloudTtsRequest> read_cloud_tts_request(const nlohmann::json& value) {
    // Looked through before the record reader runs, so an unknown key is reported with the full
    // list of accepted names, ahead of a missing or mistyped field.
    static constexpr std::array<std::string_view, 6> fields = {"id", "provider", "language", "voice", "text", "rate"};
    if (value.is_object()) {
        for (const auto& [key, _] : value.items()) {
            if (std::find(fields.begin(), fields.end(), key) != fields.end()) continue;
            std::string expected;
            for (auto field : fields) expected += (expected.empty() ? "`" : ", `") + std::string(field) + "`";
            return fail("unknown field `" + key + "`, expected one of " + expected);
        }
    }
    json_read::RecordReader record(value, "CloudTtsRequest", {"id", "provider", "language", "voice", "text", "rate"});
    CloudTtsRequest request;
    request.id = record.required<std::string>("id");
    request.provider = record.required<std::string>("provider");
    request.language = record.required<std::string>("language");
    request.voice = record.required<std::string>("voice");
    request.text = record.required<std::string>("text");
    // Taken raw so that integers and fractions are both accepted, as in 1 and 1.0. A missing rate
    // is worded by shape: an array of five values gives "invalid length 5", an object gives the
    // missing field message.
    const json* rate = record.raw("rate");
    if (record.failed()) return fail(record.error());
    if (!rate) return fail(value.is_array() ? "invalid length " + std::to_string(value.size()) +
                                                  ", expected struct CloudTtsRequest with 6 elements"
                                            : std::string("missing field `rate`"));
    if (!rate->is_number()) return fail(json_read::invalid_type(*rate, "f32"));
    request.rate = static_cast<float>(rate->get<double>());
    return request;
}

// An unknown provider and language pair is reported as unsupported before the other fields are
// looked at; the rest share one message. The finite test keeps NaN and infinity out, and a rate of
// exactly 0.5 or 2.0 passes.
Status check_cloud_tts_request(const CloudTtsRequest& request) {
    const auto& rows = voice_table();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const VoiceRow& candidate) {
        return candidate.provider == request.provider && candidate.language == request.language;
    });
    if (row == rows.end()) return fail(tts_text::kUnsupported);
    const bool known_voice = std::find(row->voices.begin(), row->voices.end(), request.voice) != row->voices.end();
    const bool rate_ok = std::isfinite(request.rate) && request.rate >= 0.5f && request.rate <= 2.0f;
    if (!valid_id(request.id) || !known_voice || !valid_text(request.text) || !rate_ok)
        return fail(tts_text::kInvalidRequest);
    return {};
}

// Joining the segments gives the input back unchanged, since nothing is trimmed or dropped. The
// text must be valid UTF-8, and cuts fall between scalars.
std::vector<std::string> split_tts_segments(std::string_view text) {
    std::vector<std::string> segments;
    std::string current;
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = next_scalar(text, at);
        const std::size_t width = c >= 0x10000 ? 2 : 1;
        // Closes the segment before the scalar that would overflow it. With 119 units held, an
        // emoji of two would make 121, so the segment ends at 119 and the emoji opens the next.
        // 130 letters without a mark give 120 and 10.
        if (units + width > kSegmentUnits && !current.empty()) {
            segments.push_back(std::move(current));
            current.clear();
            units = 0;
        }
        current.append(text.substr(start, at - start));
        units += width;
        // The marks are ASCII "!" and "?", the ideographic full stop and the full-width "!" and
        // "?". A mark at unit 10 is too early to close, so the segment runs on; one at unit 24
        // closes it. The ASCII full stop does not count, so "3.5" is not cut there.
        const bool sentence_end = c == U'!' || c == U'?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F;
        if (sentence_end && units >= kSentenceUnits) {
            segments.push_back(std::move(current));
            current.clear();
            units = 0;
        }
    }
    if (!current.empty()) segments.push_back(std::move(current));
    return segments;
}

std::optional<std::string_view> sniff_tts_audio(std::string_view bytes) {
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE") return "audio/wav";
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "ID3") return "audio/mpeg";
    // An MPEG audio frame opens with eleven set bits: FF, then a byte of E0 or more. FF FB passes,
    // while FF D8, the start of a JPEG, does not.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) >= 0xE0)
        return "audio/mpeg";
    return std::nullopt;
}

// Success is exactly 200; other codes, 204 and redirects included, are errors.
Status check_tts_status(long status) {
    if (status == 200) return {};
    if (status == 401 || status == 403) return fail(tts_text::kRefused);
    if (status == 429) return fail(tts_text::kRateLimited);
    return fail("云端语音服务返回 HTTP " + std::to_string(status) + "，请稍后重试。");
}

CloudTtsEndpoints cloud_tts_endpoints() {
    const auto& table = endpoints();
    CloudTtsEndpoints result;
    result.stream_base = table.url("tts-stream");
    result.synth_base = table.url("tts-synth");
    // Result files may come from the API host or the CDN host, so both go into the allowed list.
    // The synthesis service is left out because it answers with audio directly.
    for (const char* key : {"tts-stream", "tts-stream-cdn"}) {
        auto host = host_of(table.url(key));
        if (!host.empty()) result.result_hosts.push_back(host);
    }
    result.extra_ca_file = table.ca_file();
    return result;
}

Status check_tts_audio_url(std::string_view url, const std::vector<std::string>& allowed_hosts) {
    // The URL parser reads up to the first NUL and lets some blanks through, so the
    // address fetched could differ from the one checked: such an address is refused.
    const bool has_control_or_blank = std::any_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
    if (has_control_or_blank) return fail(tts_text::kUrlInvalid);
    const std::string text(url);
    auto parsed = make_curl_url();
    // Flags of 0 make the parser demand a scheme and accept those libcurl knows, so an address
    // without one is refused here as invalid.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return fail(tts_text::kUrlInvalid);
    auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    auto port = url_part(parsed.get(), CURLUPART_PORT);
    const bool has_credentials =
        url_part(parsed.get(), CURLUPART_USER).has_value() || url_part(parsed.get(), CURLUPART_PASSWORD).has_value();
    const bool allowed_host =
        host && std::find(allowed_hosts.begin(), allowed_hosts.end(), *host) != allowed_hosts.end();
    // A missing scheme differs from "https" and is refused too. The host must equal a listed one
    // in full, so a subdomain does not pass. Without a port 443 is assumed: an explicit 443
    // passes, 8443 does not.
    if (text.size() > kTtsUrlCap || scheme != "https" || !allowed_host || has_credentials ||
        port.value_or("443") != "443")
        return fail(tts_text::kUrlNotAllowed);
    return {};
}

// Lines may be split across chunks, so the unfinished tail stays in buffer_. "data: a\nda" stores
// "a" and keeps "da" with scanned_ = 2; "ta: b\n\n" then completes "data: b", and the blank line
// emits "a\nb". After an error the state is left partway, so the reader must be dropped.
Status TtsEventLines::feed(std::string_view chunk, std::vector<std::string>& events) {
    buffer_.append(chunk);
    if (buffer_.size() > kTtsPieceCap) return fail(tts_text::kPieceTooLarge);
    std::size_t line_start = 0;
    for (;;) {
        const char* base = buffer_.data();
        // Skips the bytes an earlier call already searched; otherwise a long line arriving in
        // small chunks would be searched from its start every time.
        const std::size_t from = std::max(line_start, scanned_);
        const void* found = from < buffer_.size() ? std::memchr(base + from, '\n', buffer_.size() - from) : nullptr;
        if (!found) {
            scanned_ = buffer_.size();
            break;
        }
        const std::size_t end = static_cast<const char*>(found) - base + 1;
        std::string_view line(base + line_start, end - line_start);
        line_start = end;
        scanned_ = end;
        // Validity is tested on whole lines, since a chunk may end in the middle of a multi-byte
        // character.
        if (!is_valid_utf8(line)) return fail(tts_text::kBadEncoding);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        // A blank line closes the event. Its data lines are joined with "\n"; with none pending,
        // blank lines give no event.
        if (line.empty()) {
            if (!pending_.empty()) {
                std::string data;
                for (std::size_t i = 0; i < pending_.size(); ++i) {
                    if (i) data.push_back('\n');
                    data += pending_[i];
                }
                events.push_back(std::move(data));
                pending_.clear();
                pending_bytes_ = 0;
            }
            continue;
        }
        if (line.starts_with("data:")) {
            line.remove_prefix(5);
            line = support::trim_front_if(
                line, [](char c) { return support::is_unicode_space(static_cast<unsigned char>(c)); });
            // buffer_ is emptied of finished lines, so it cannot bound an event made of many data
            // lines. This running sum does, and it is reset when the event closes.
            pending_bytes_ += line.size();
            if (pending_bytes_ > kTtsPieceCap) return fail(tts_text::kPieceTooLarge);
            pending_.emplace_back(line);
        }
    }
    // Done after the loop because `line` is a view into buffer_. scanned_ is moved back by the
    // same amount to keep pointing at the same byte.
    buffer_.erase(0, line_start);
    scanned_ -= line_start;
    return {};
}

Status cloud_tts_synthesize(const CloudTtsRequest& request, const TtsSynthesisOptions& options, const TtsSend& send,
                            const CancelToken& cancel) {
    std::unique_ptr<HttpClient> client;
    try {
        client = std::make_unique<HttpClient>(HttpClientOptions{options.endpoints.extra_ca_file});
    } catch (const std::exception&) {
        return fail(tts_text::kConnectFailed);
    }
    Delivery delivery(send);
    Synthesis synthesis(*client, options, delivery, cancel);
    Status fetched = request.provider == "kokoro" ? synthesis.streaming(request) : synthesis.segments(request);
    if (!fetched) return fetched;
    // Reached with zero when a stream reported done without a chunk. The done event goes out after
    // this test, so the page gets it solely for a synthesis that delivered audio.
    if (delivery.total() == 0) return fail(tts_text::kNoAudio);
    if (!send(std::string(kDoneEvent))) return fail(tts_text::kWindowClosed);
    return {};
}

Result<CloudTtsState::Registration> CloudTtsState::register_tts_request(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(tts_text::kStateUnavailable);
    // An id cancelled before it started is skipped, and the running synthesis is left alone
    // because this comes before the pre-emption.
    if (std::find(cancelled_.begin(), cancelled_.end(), id) != cancelled_.end()) return Registration{true, 0, {}};
    if (active_) {
        active_->cancel.cancel();
        active_.reset();
    }
    // The ticket tells syntheses apart even when an id is used twice. The token is held both by
    // active_, where it is signalled, and by the caller, who listens on it.
    Registration registration{false, next_ticket_++, CancelToken()};
    active_ = Active{id, registration.ticket, registration.cancel};
    return registration;
}

Status CloudTtsState::cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(tts_text::kStateUnavailable);
    if (active_ && active_->id == id) {
        active_->cancel.cancel();
        active_.reset();
    }
    // Remembered even when the id is not active, which covers a cancel that arrives before its
    // request. Repeated cancels take a slot each, and once 32 newer entries have come in, the id
    // can be registered again.
    cancelled_.push_back(id);
    while (cancelled_.size() > kTtsCancelRing) cancelled_.pop_front();
    return {};
}

Status CloudTtsState::finish(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(tts_text::kStateUnavailable);
    // A pre-empted synthesis finishes late: if ticket 1 was replaced by ticket 2, finish(1) finds
    // a different ticket and leaves the newer entry in place.
    if (active_ && active_->ticket == ticket) active_.reset();
    return {};
}

void CloudTtsState::poison_for_test() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
}

Status run_cloud_tts(CloudTtsState& state, const CloudTtsRequest& request, const TtsSynthesisOptions& options,
                     const TtsSend& send, std::chrono::milliseconds deadline) {
    // Checked before registering, so an invalid request does not pre-empt the synthesis already
    // running.
    if (auto checked = check_cloud_tts_request(request); !checked) return checked;
    auto registered = state.register_tts_request(request.id);
    if (!registered) return std::move(registered).take_error();
    if (registered->skipped) return {};

    enum Outcome { running = 0, cancelled = 1, timed_out = 2 };
    std::atomic<int> outcome{running};
    CancelToken work;  // stops every exchange of this synthesis
    // The exchange succeeds for the first caller alone, so a deadline passing after a cancel does
    // not change the outcome. `work` is cancelled either way, which ends the HTTP exchange in
    // progress.
    auto settle = [&](int why) {
        int expected = running;
        outcome.compare_exchange_strong(expected, why);
        work.cancel();
    };
    auto on_cancel = registered->cancel.on_cancel([&] { settle(cancelled); });

    std::mutex watch_mutex;
    std::condition_variable watch;
    bool finished = false;
    std::thread watcher([&] {
        std::unique_lock lock(watch_mutex);
        // The deadline spans the whole synthesis, while request_timeout applies to each exchange,
        // so many segments together cannot outlast it. The predicate makes early wake-ups harmless
        // and returns at once if `finished` is already set.
        if (!watch.wait_for(lock, deadline, [&] { return finished; })) settle(timed_out);
    });

    // Nothing more reaches the page once the synthesis was cancelled or timed out.
    std::mutex send_mutex;
    TtsSend guarded = [&](const std::string& message) {
        std::lock_guard lock(send_mutex);
        // Reports success for a dropped message, so that a cancel or timeout is not mistaken for a
        // closed window.
        if (outcome.load() != running) return true;
        return send(message);
    };
    Status result = cloud_tts_synthesize(request, options, guarded, work);
    {
        // Set under the watcher's mutex so the change cannot slip between its test and its wait,
        // which would leave join() waiting for the full deadline.
        std::lock_guard lock(watch_mutex);
        finished = true;
    }
    watch.notify_all();
    watcher.join();
    // The handler refers to locals of this call, so it is dropped before the state is cleared and
    // the outcome is read.
    on_cancel = CancelToken::Registration();

    if (auto cleared = state.finish(registered->ticket); !cleared) return cleared;
    // The outcome outranks `result`: cancelling `work` may surface as a connection error, yet a
    // cancelled synthesis answers with success and a timed-out one with kTimedOut.
    switch (outcome.load()) {
        case cancelled: return {};
        case timed_out: return fail(tts_text::kTimedOut);
        default: return result;
    }
}

}  // namespace quorvel::alerting
