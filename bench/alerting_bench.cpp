// The alerting paths whose cost grows with the input: a page's largest clip
// (16 MiB, the byte cap: 87.4 s of 48 kHz stereo) from the play command to
// "started", and the speech
// service's event stream fed in the smallest and largest pieces a network
// gives. Each has its reference: Base64 decoding plus one copy, and a memchr
// line split of the same bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "alerting/app_audio.hpp"
#include "alerting/cloud_tts.hpp"
#include "support/base64.hpp"

namespace {

using namespace quorvel;

const std::string& longest_clip_base64() {
    static const std::string text = [] {
        std::string pcm(16u * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 7);
        return base64_encode_standard(pcm);
    }();
    return text;
}

// A device that takes the buffer as a sound server's first write does (one
// copy) and is done at once, so the loop measures the program's own path.
class CopyingDevice final : public platform::AudioOut {
public:
    platform::AudioOpen open(const platform::PcmFormat&) override { return {0, std::make_unique<Stream>()}; }

private:
    struct Stream final : platform::AudioStream {
        int write(std::string samples) override {
            copy.resize(samples.size());
            std::memcpy(copy.data(), samples.data(), samples.size());
            return 0;
        }
        bool done() override { return true; }
        void reset() override {}
        std::string copy;
    };
};

void BM_PlayCommandToStarted(benchmark::State& state) {
    const auto& pcm = longest_clip_base64();
    CopyingDevice device;
    alerting::AppAudioState audio;
    std::uint64_t round = 0;
    for (auto _ : state) {
        alerting::AudioRequest request{"clip-" + std::to_string(++round), pcm, 48000, 2};
        auto samples = alerting::decode_audio_request(request);
        auto flag = **audio.register_clip({"main", request.id});
        bool started = false;
        auto played = alerting::play_pcm_wave_out(device, std::move(samples).value(), {48000, 2}, *flag,
                                                  [&](std::string_view event) {
                                                      if (event == "started") {
                                                          started = true;
                                                          flag->store(true);
                                                      }
                                                  });
        audio.finish_clip({"main", request.id});
        benchmark::DoNotOptimize(played);
        benchmark::DoNotOptimize(started);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcm.size()));
}
BENCHMARK(BM_PlayCommandToStarted)->Unit(benchmark::kMillisecond);

void BM_ReferenceBase64DecodeAndCopy(benchmark::State& state) {
    const auto& pcm = longest_clip_base64();
    std::string copy;
    for (auto _ : state) {
        auto samples = base64_decode_standard(pcm);
        copy.resize(samples->size());
        std::memcpy(copy.data(), samples->data(), samples->size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcm.size()));
}
BENCHMARK(BM_ReferenceBase64DecodeAndCopy)->Unit(benchmark::kMillisecond);

// About 2 MiB of events: "event:", "data:" with a Base64 chunk, blank line.
const std::string& event_stream() {
    static const std::string text = [] {
        const std::string chunk = base64_encode_standard(std::string(3000, 'a'));
        std::string body;
        while (body.size() < 2 * 1024 * 1024) body += "event: audio\r\ndata: {\"chunk\":\"" + chunk + "\"}\r\n\r\n";
        return body;
    }();
    return text;
}

void BM_EventStreamLines(benchmark::State& state) {
    const auto& stream = event_stream();
    const auto piece = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        alerting::TtsEventLines lines;
        std::vector<std::string> events;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            (void)lines.feed(std::string_view(stream).substr(at, piece), events);
            events.clear();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_EventStreamLines)->Arg(1)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

void BM_ReferenceMemchrLineSplit(benchmark::State& state) {
    const auto& stream = event_stream();
    for (auto _ : state) {
        std::size_t lines = 0;
        const char* at = stream.data();
        const char* end = at + stream.size();
        while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
            ++lines;
            at = static_cast<const char*>(found) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ReferenceMemchrLineSplit)->Unit(benchmark::kMillisecond);

}  // namespace
