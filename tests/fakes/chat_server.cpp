/*
 * Plays a chat completion service over plain HTTP for tests, at one path guarded by a bearer
 * token. Each request passes through checks of method, token and body, then gets a scripted
 * failure, a whole completion or an event stream left open. For a stream, the test waits until it
 * is open, pushes pieces of text and ends it with the closing events. The mutex guards the
 * scripted failure, the last model name and the record of streamed bytes, which the request
 * handler and the test share.
 */
#include "fakes/chat_server.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::test {
namespace {

using nlohmann::json;

// A fixed id and time keep the replies the same from run to run.
constexpr std::string_view kCompletionId = "chatcmpl-5f0c1a2b";
constexpr std::int64_t kCreated = 1'797'000'000;

FakeResponse json_answer(int status, const json& body) {
    return FakeResponse{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

FakeResponse error_answer(int status, std::string_view message, std::string_view type) {
    return json_answer(status, {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", type}}}});
}

// An event is one data line closed by an empty line. dump() without indentation escapes line
// breaks inside texts, so the payload cannot split the event.
std::string event_of(const json& payload) { return "data: " + payload.dump() + "\n\n"; }

// finish_reason is null while text is still coming; the last chunk has an empty delta and "stop".
json chunk_payload(const std::string& model, const json& delta, const json& finish_reason) {
    return {{"id", kCompletionId},
            {"object", "chat.completion.chunk"},
            {"created", kCreated},
            {"model", model},
            {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}}})}};
}

}  // namespace

FakeChatServer::FakeChatServer(std::string prefix, std::string token)
    : prefix_(std::move(prefix)), token_(std::move(token)), server_(FakeHttpServer::Options{.tls = false}) {
    // The handler keeps this pointer, so the object must stay at its address while the server
    // runs.
    server_.route(completions_path(), [this](const FakeRequest& request) { return answer(request); });
}

std::string FakeChatServer::base_url() const { return server_.url(prefix_); }

// The failure stays in force for later requests until it is replaced; status 0 switches it off.
void FakeChatServer::fail_with(int status, std::string body) {
    std::lock_guard lock(mutex_);
    fail_status_ = status;
    fail_body_ = std::move(body);
}

FakeResponse FakeChatServer::answer(const FakeRequest& request) {
    if (request.method != "POST") return error_answer(405, "Method Not Allowed", "invalid_request_error");
    const std::string* authorization = request.header("authorization");
    if (!authorization || *authorization != "Bearer " + token_) {
        return error_answer(401, "Authentication Fails, Your api key is invalid", "authentication_error");
    }
    // With exceptions turned off, broken JSON yields a discarded value that is not an object, so
    // it ends in the 400 below.
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("model") || !body["model"].is_string() || !body.contains("messages") ||
        !body["messages"].is_array()) {
        return error_answer(400, "Failed to deserialize the JSON body", "invalid_request_error");
    }
    std::lock_guard lock(mutex_);
    // Checked after method, token and body, so a scripted failure reaches only requests that would
    // otherwise succeed. The model name is left as it was.
    if (fail_status_ != 0) {
        return FakeResponse{.status = fail_status_, .headers = {{"Content-Type", "application/json"}}, .body = fail_body_};
    }
    model_ = body["model"].get<std::string>();
    if (body.value("stream", false)) {
        // Only the headers go out now; the events follow through send_raw.
        return FakeResponse{.headers = {{"Content-Type", "text/event-stream; charset=utf-8"},
                                        {"Cache-Control", "no-cache"}},
                            .keep_open = true};
    }
    return json_answer(200, {{"id", kCompletionId},
                             {"object", "chat.completion"},
                             {"created", kCreated},
                             {"model", model_},
                             {"choices", json::array({{{"index", 0},
                                                       {"message", {{"role", "assistant"}, {"content", "平静"}}},
                                                       {"finish_reason", "stop"}}})}});
}

bool FakeChatServer::wait_for_stream(std::chrono::milliseconds timeout) const {
    return server_.wait_for_streams(completions_path(), 1, timeout);
}

bool FakeChatServer::wait_for_close(std::chrono::milliseconds timeout) const {
    // Waits for a count of zero, which also holds before a stream has opened, so call
    // wait_for_stream first.
    return server_.wait_for_streams(completions_path(), 0, timeout);
}

void FakeChatServer::send_delta(std::string_view content) {
    std::string model;
    {
        // The model is copied in its own scope because send_raw locks the same mutex; holding it
        // across that call would deadlock.
        std::lock_guard lock(mutex_);
        model = model_;
    }
    send_raw(event_of(chunk_payload(model, {{"content", content}}, nullptr)));
}

void FakeChatServer::send_raw(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        // Recorded before the push, so whoever reacts to the received bytes already finds them in
        // streamed(), and before the move empties the string.
        streamed_ += bytes;
    }
    server_.push(completions_path(), std::move(bytes));
}

void FakeChatServer::finish() {
    std::string model;
    {
        std::lock_guard lock(mutex_);
        model = model_;
    }
    // The order matters to a client: the "stop" chunk, then the [DONE] mark, and only then the end
    // of the connection's stream.
    send_raw(event_of(chunk_payload(model, json::object(), "stop")));
    send_raw("data: [DONE]\n\n");
    server_.end_streams(completions_path());
}

// Returns a copy of the raw bytes, with the "data: " framing and the closing events, not just the
// text of the deltas.
std::string FakeChatServer::streamed() const {
    std::lock_guard lock(mutex_);
    return streamed_;
}

}  // namespace quorvel::test
