/*
 * Keeps the table of playing clips and plays a single clip on an output device. A request is
 * checked and decoded, entered in the table, played on a thread of its own and then removed from
 * the table. Those who stop a clip never touch its device: they raise an atomic flag that the
 * playback loop polls.
 */
#include "alerting/app_audio.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "support/base64.hpp"

namespace quorvel::alerting {
namespace {

constexpr std::size_t kMaxIdBytes = 80;
constexpr std::uint32_t kMinSampleRate = 8000;
constexpr std::uint32_t kMaxSampleRate = 192000;
// This much Base64 decodes to at most 18,874,368 bytes, more than kMaxPcmBytes, so it only bounds
// the decoder's work and the decoded size must still be checked.
constexpr std::size_t kMaxBase64Chars = 25'165'824;
constexpr std::size_t kMaxPcmBytes = 16'777'216;
// Five seconds below PlaybackTiming's default limit, which leaves the longest accepted clip time
// to finish before it counts as timed out.
constexpr std::uint64_t kMaxSeconds = 90;

bool valid_play_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdBytes) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Needs a non-zero channel count, since the frame size is a divisor. Stereo at 48000 Hz has 4-byte
// frames, so 90 seconds would be 17,280,000 bytes and the byte limit applies first, at about 87
// seconds.
bool valid_pcm_length(std::size_t bytes, std::uint32_t sample_rate, std::uint16_t channels) {
    const std::size_t frame = 2u * channels;
    if (bytes == 0 || bytes > kMaxPcmBytes || bytes % frame != 0) return false;
    return bytes / frame <= kMaxSeconds * sample_rate;
}

std::string device_failure(std::string_view what, int code) {
    return std::string(what) + std::to_string(static_cast<unsigned>(code));
}

}  // namespace

Result<std::optional<AppAudioState::StopFlag>> AppAudioState::register_clip(const ClipKey& key) {
    auto clips = clips_.lock(std::string(kAudioStateUnavailable));
    if (!clips) return std::move(clips).take_error();
    auto& inner = **clips;
    // The key is not taken out of the ring, so a stopped id stays silent until 128 later stops
    // have pushed it out.
    if (std::find(inner.stopped.begin(), inner.stopped.end(), key) != inner.stopped.end())
        return std::optional<StopFlag>{};
    // Replacing the entry of a playing key would lose the flag its worker watches, and that clip
    // could no longer be stopped.
    if (inner.playing.size() >= kMaxPlayingClips || inner.playing.contains(key))
        return fail("Too many concurrent audio requests");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    inner.playing[key] = flag;
    return std::optional<StopFlag>{flag};
}

void AppAudioState::finish_clip(const ClipKey& key) {
    auto clips = clips_.lock(std::string(kAudioStateUnavailable));
    if (clips) (**clips).playing.erase(key);
}

Status AppAudioState::stop_clip(const ClipKey& key) {
    auto clips = clips_.lock(std::string(kAudioStateUnavailable));
    if (!clips) return std::move(clips).take_error();
    auto& inner = **clips;
    // The entry stays until the worker calls finish_clip, so a clip that is still closing keeps
    // its key and its place.
    if (auto found = inner.playing.find(key); found != inner.playing.end()) found->second->store(true);
    inner.stopped.push_back(key);
    while (inner.stopped.size() > kStopRingSize) inner.stopped.pop_front();
    return {};
}

void AppAudioState::stop_window_audio(const std::string& window_label) {
    auto clips = clips_.lock_even_if_poisoned();
    if (clips.poisoned()) return;
    for (auto& [key, flag] : clips->playing) {
        if (key.first == window_label) flag->store(true);
    }
}

std::size_t AppAudioState::playing_count() {
    auto clips = clips_.lock_even_if_poisoned();
    return clips->playing.size();
}

void AppAudioState::poison_for_test() {
    try {
        clips_.with([](Clips&) -> int { throw std::runtime_error("failed holder"); });
    } catch (const std::runtime_error&) {
    }
}

bool valid_stop_id(std::string_view id) { return id.size() <= kMaxIdBytes; }

Result<std::string> decode_audio_request(const AudioRequest& request) {
    // These checks come before the decoding, and they guarantee the non-zero channel count that
    // valid_pcm_length divides by.
    if (!valid_play_id(request.id) || request.sampleRate < kMinSampleRate || request.sampleRate > kMaxSampleRate ||
        (request.channels != 1 && request.channels != 2) || request.pcm.size() > kMaxBase64Chars) {
        return fail("Invalid audio request");
    }
    auto samples = base64_decode_standard(request.pcm);
    if (!samples) return fail("Invalid audio encoding");
    if (!valid_pcm_length(samples->size(), request.sampleRate, request.channels)) return fail("Invalid PCM length");
    return std::move(samples).value();
}

Status play_pcm_wave_out(platform::AudioOut& device, std::string samples, const platform::PcmFormat& format,
                         const std::atomic<bool>& stop, const std::function<void(std::string_view event)>& send,
                         PlaybackTiming timing) {
    if (stop.load()) return {};
    auto opened = device.open(format);
    if (opened.code != 0 || !opened.stream) return fail(device_failure("Audio device open failed: ", opened.code));
    auto& stream = *opened.stream;

    Status result;
    if (int code = stream.write(std::move(samples)); code != 0) {
        result = fail(device_failure("Audio playback failed: ", code));
    } else {
        const auto began = std::chrono::steady_clock::now();
        auto elapsed_whole_limit = [&] { return std::chrono::steady_clock::now() - began >= timing.limit; };
        send("started");
        while (!stream.done()) {
            if (stop.load() || elapsed_whole_limit()) break;
            std::this_thread::sleep_for(timing.poll);
        }
        // Read again because the clip may have ended or been stopped just as the limit passed;
        // neither is reported as a timeout.
        if (!stream.done() && !stop.load() && elapsed_whole_limit()) result = fail("Audio device timed out");
    }
    // The stream's own reset() runs after a stop, a timeout or a failed write as well. The next
    // line destroys the stream, after which `stream` must not be used.
    stream.reset();
    opened.stream.reset();  // closes the device before "ended"
    if (result && !stop.load()) send("ended");
    return result;
}

}  // namespace quorvel::alerting
