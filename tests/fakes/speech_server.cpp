/*
 * Builds speech answers, as WAV files and event streams, and registers them as routes of an
 * underlying HTTP server. The segment route is set on construction; a test chooses the streaming
 * answer with answer_stream or answer_json, which share one path, and adds finished files by name.
 */
#include "fakes/speech_server.hpp"

#include <memory>
#include <mutex>

#include "support/base64.hpp"

namespace quorvel::test {
namespace {

// Writes the low byte first, as WAV fields need: 8000 (0x1F40) in four bytes becomes 40 1F 00 00.
void append_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string wav_file(std::size_t frames, std::uint8_t fill) {
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(frames * 2);
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 400 frames make 800 data bytes, 836 here and
    // a file of 844.
    append_le(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    append_le(out, 16, 4);
    append_le(out, 1, 2);      // PCM
    append_le(out, 1, 2);      // mono
    append_le(out, 8000, 4);   // rate
    append_le(out, 16000, 4);  // bytes per second
    append_le(out, 2, 2);      // block alignment
    append_le(out, 16, 2);     // bits
    out += "data";
    append_le(out, data_bytes, 4);
    // Both bytes of a sample get the fill, so a fill of 1 makes each sample 0x0101, or 257.
    out.append(data_bytes, static_cast<char>(fill));
    return out;
}

std::string speech_event_stream(const std::vector<std::string>& audio_chunks, bool done) {
    // A line starting with a colon is an event-stream comment, which a reader has to skip.
    std::string body = ": synthesis begins\r\n\r\n";
    for (const auto& chunk : audio_chunks) {
        nlohmann::json data = {{"chunk", base64_encode_standard(chunk)}};
        body += "event: audio\r\ndata: " + data.dump() + "\r\n\r\n";
    }
    // This event carries no event name, unlike the audio ones, so a reader must recognise it by
    // its data.
    if (done) body += "data: {\"done\":true}\r\n\r\n";
    return body;
}

FakeSpeechServer::FakeSpeechServer(FakeHttpServer::Options options, unsigned split_seed)
    : server_(std::move(options)), split_seed_(split_seed) {
    server_.route("/synth", [](const FakeRequest&) {
        return FakeResponse{.headers = {{"Content-Type", "audio/wav"}}, .body = wav_file(400)};
    });
}

void FakeSpeechServer::answer_stream(std::vector<std::string> audio_chunks) {
    FakeResponse response{.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}},
                          .body = speech_event_stream(audio_chunks),
                          .chunked = true,
                          .split_seed = split_seed_};
    server_.route("/v1/tts/stream/", response);
}

void FakeSpeechServer::answer_json(nlohmann::json answer) {
    server_.route("/v1/tts/stream/",
                  FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = answer.dump()});
}

void FakeSpeechServer::serve_file(const std::string& name, std::string bytes) {
    server_.route("/files/" + name, FakeResponse{.headers = {{"Content-Type", "audio/wav"}}, .body = std::move(bytes)});
}

}  // namespace quorvel::test
