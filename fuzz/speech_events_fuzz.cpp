// Any bytes as the speech service's event stream, fed in chunks of the size
// the first byte gives: events or one error text, never a fault and never an
// event beyond its size cap. Each event's JSON goes through the request reader
// and its audio address through the address check, as replies do.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/cloud_tts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t{data[0]} + 1;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    quorvel::alerting::TtsEventLines lines;
    std::vector<std::string> events;
    while (!rest.empty()) {
        const std::string_view piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        if (!lines.feed(piece, events)) return 0;
    }
    const std::vector<std::string> hosts = {"127.0.0.1", "speech.example.org"};
    for (const auto& event : events) {
        (void)quorvel::alerting::sniff_tts_audio(event);
        nlohmann::json reply = nlohmann::json::parse(event, nullptr, false);
        if (reply.is_discarded()) continue;
        (void)quorvel::alerting::read_cloud_tts_request(reply);
        if (reply.is_object()) {
            for (const char* key : {"url", "audio", "audioUrl"}) {
                auto found = reply.find(key);
                if (found != reply.end() && found->is_string())
                    (void)quorvel::alerting::check_tts_audio_url(found->get<std::string>(), hosts);
            }
        }
    }
    return 0;
}
