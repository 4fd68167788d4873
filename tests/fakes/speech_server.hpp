#pragma once
// The two cloud speech services as one fake over TLS, on top of FakeHttpServer:
// - POST /v1/tts/stream/ answers an event stream (one event per audio chunk,
//   then {"done":true}), cut at random bytes as a streaming server's writes
//   are, or a JSON answer pointing at a finished file;
// - GET /synth answers one WAV file per segment;
// - GET /files/<name> serves finished files.
// Every request is recorded by the underlying server.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"

namespace quorvel::test {

// A small but well-formed WAV file (16-bit mono, 8 kHz) of `frames` frames.
std::string wav_file(std::size_t frames, std::uint8_t fill = 0);

// "data: <json>\r\n\r\n" events for each chunk, then a done event.
std::string speech_event_stream(const std::vector<std::string>& audio_chunks, bool done = true);

class FakeSpeechServer {
public:
    explicit FakeSpeechServer(FakeHttpServer::Options options = {}, unsigned split_seed = 7);

    // The next streaming answers: an event stream of these chunks ...
    void answer_stream(std::vector<std::string> audio_chunks);
    // ... or this JSON answer (for example a status and a result_url).
    void answer_json(nlohmann::json answer);
    // A finished file served at /files/<name>.
    void serve_file(const std::string& name, std::string bytes);

    FakeHttpServer& http() { return server_; }
    std::string origin() const { return server_.origin(); }

private:
    FakeHttpServer server_;
    unsigned split_seed_;
};

}  // namespace quorvel::test
