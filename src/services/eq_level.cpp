/*
 * Polls the shaking-level feed and wraps its JSON, together with two response headers, in one JSON
 * object written as text. Each call takes the shared client from a mutex-guarded cell, puts the
 * current time into the URL, fetches under a size cap and parses the body before anything is
 * wrapped. The cell is the only state kept between calls; its lock covers just the reading or
 * storing of the pointer, so concurrent polls do not wait for each other there while a request
 * runs.
 */
#include "services/eq_level.hpp"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "services/path_pieces.hpp"
#include "services/public_data_handlers.hpp"
#include "services/public_fetch.hpp"
#include "support/clock.hpp"
#include "support/endpoints.hpp"
#include "support/json_write.hpp"

namespace quorvel::services {
namespace {

constexpr std::size_t kEqLevelBodyCap = 64 * 1024;

// The process-wide client cell: empty until the first call fills it, then fixed.
class ClientCell {
public:
    std::shared_ptr<HttpClient> get() {
        std::lock_guard lock(mutex_);
        return client_;
    }
    // Stores `candidate` unless another call stored one first; answers what is held.
    std::shared_ptr<HttpClient> offer(std::shared_ptr<HttpClient> candidate) {
        std::lock_guard lock(mutex_);
        // The first stored client wins; a later candidate is dropped and its caller gets the held
        // one. A null candidate leaves the cell empty, so the next call tries to build a client
        // again.
        if (!client_) client_ = std::move(candidate);
        return client_;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<HttpClient> client_;
};

ClientCell& client_cell() {
    // Never destroyed: a poll may still be running while exit tears down statics.
    static ClientCell* cell = new ClientCell();
    return *cell;
}

std::shared_ptr<HttpClient> eq_level_client() {
    if (auto held = client_cell().get()) return held;
    // Built outside the lock: concurrent first calls may each build one; one is kept.
    return client_cell().offer(std::shared_ptr<HttpClient>(make_public_client()));
}

// Yields a complete JSON value either way: a quoted and escaped string, or the bare word null.
std::string text_or_null(const std::optional<std::string>& value) {
    return value ? to_json_text(nlohmann::json(*value)) : std::string("null");
}

}  // namespace

Result<std::string> eq_level_url(std::string_view origin, std::int64_t unix_ms) {
    return append_query(join_origin(origin, "/EQLevel.json"), {{"time", std::to_string(unix_ms)}});
}

std::optional<std::string> visible_header_value(const std::string* value) {
    if (!value) return std::nullopt;
    for (char c : *value) {
        // The cast matters where char is signed: byte 0xE9 would otherwise compare as a negative
        // number. One byte outside tab and 0x20 to 0x7E drops the whole value, while an empty
        // value passes as an empty text.
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    return *value;
}

Result<std::string> fetch_eq_level() {
    auto client = eq_level_client();
    if (!client) return fail("EQLevel client unavailable");
    auto url = eq_level_url(endpoints().url("eq-level"), utc_now_ms());
    if (!url) return std::move(url).take_error();

    HttpRequest request;
    request.url = std::move(url).value();
    request.headers = {{"Cache-Control", "no-cache"}};
    request.connect_timeout = std::chrono::seconds(4);
    request.timeout = std::chrono::seconds(8);
    auto fetched = fetch_capped(*client, std::move(request), {.cap = kEqLevelBodyCap, .too_large = "EQLevel response too large"});
    if (!fetched) return std::move(fetched).take_error();
    // A missing header comes as a null pointer, which visible_header_value turns into no value, so
    // it does not fail the fetch.
    const auto server_date = visible_header_value(fetched->head.header("Date"));
    const auto last_modified = visible_header_value(fetched->head.header("Last-Modified"));
    auto data = parse_fetched_json(fetched->body);
    if (!data) return std::move(data).take_error();
    // Joined by hand, which works because each inserted part is already valid JSON. Without a
    // Last-Modified header the text ends in "lastModified":null}.
    return "{\"data\":" + to_json_text(*data) + ",\"serverDate\":" + text_or_null(server_date) +
           ",\"lastModified\":" + text_or_null(last_modified) + "}";
}

app::Answer handle_get_eq_level(app::Call&) {
    auto answer = fetch_eq_level();
    if (!answer) return std::move(answer).take_error();
    return app::AnswerValue::from_text(std::move(answer).value());
}

}  // namespace quorvel::services
