#pragma once
// A chat-completions service on http://127.0.0.1 for tests, answering
// POST <prefix>/chat/completions the way such services do:
//   - a missing or wrong "Authorization: Bearer <token>" gets 401 with a JSON error;
//   - a body that is not a JSON object with "model" and a "messages" array gets 400;
//   - "stream": true opens a server-sent-events answer (chunked, text/event-stream)
//     that the test feeds with `send_delta` / `send_raw` and ends with `finish`
//     (a final event, "data: [DONE]", then the terminating chunk and a close);
//   - otherwise one whole JSON completion.
// Everything sent down the stream is recorded, so a test can compare what its
// client received with what left the server.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/https_server.hpp"

namespace quorvel::test {

class FakeChatServer {
public:
    // `prefix` is the API base path ("/v1"), `token` the only key it accepts.
    FakeChatServer(std::string prefix, std::string token);

    // "http://127.0.0.1:<port><prefix>".
    std::string base_url() const;
    std::string completions_path() const { return prefix_ + "/chat/completions"; }
    FakeHttpServer& http() { return server_; }

    // Answers with this status and JSON body instead (e.g. 429, 500).
    void fail_with(int status, std::string body);

    bool wait_for_stream(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // True once no stream is open (the client went away or the answer ended).
    bool wait_for_close(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // One "chat.completion.chunk" event carrying `content`.
    void send_delta(std::string_view content);
    // Bytes as they are, in one chunk.
    void send_raw(std::string bytes);
    // The closing event with finish_reason "stop", "data: [DONE]", then the end of the body.
    void finish();

    // Every byte sent down streams so far.
    std::string streamed() const;

private:
    FakeResponse answer(const FakeRequest& request);

    std::string prefix_;
    std::string token_;
    FakeHttpServer server_;
    mutable std::mutex mutex_;
    std::string streamed_;
    int fail_status_ = 0;
    std::string fail_body_;
    std::string model_;
};

}  // namespace quorvel::test
