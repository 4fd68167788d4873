#pragma once
// The pages' sounds played natively: raw PCM in Base64, one output stream per
// clip, "started" and "ended" sent on the page's channel.
//
// AppAudioState knows the clips now playing, keyed by (window label, id), each
// with a stop flag shared with its worker, and the last 128 stop requests (a
// stop may overtake its own play request). Its lock is held only to read or
// change those two, never while a clip plays. A state whose lock holder failed
// answers "Audio state unavailable".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/audio_out.hpp"
#include "support/guarded.hpp"
#include "support/result.hpp"

namespace quorvel::alerting {

inline constexpr std::size_t kMaxPlayingClips = 32;
inline constexpr std::size_t kStopRingSize = 128;
inline constexpr std::string_view kAudioStateUnavailable = "Audio state unavailable";

class AppAudioState {
public:
    using ClipKey = std::pair<std::string, std::string>;  // window label, id
    using StopFlag = std::shared_ptr<std::atomic<bool>>;

    // The outcome of registering a clip: its stop flag, or none when an earlier
    // stop request for the key means the clip is not to be played.
    Result<std::optional<StopFlag>> register_clip(const ClipKey& key);
    // Removes a clip whose worker ended (skipped when the state is broken).
    void finish_clip(const ClipKey& key);
    // Sets the clip's stop flag and remembers the request.
    Status stop_clip(const ClipKey& key);
    // Sets the stop flag of every clip of a destroyed window; removes nothing.
    void stop_window_audio(const std::string& window_label);

    std::size_t playing_count();

    // For tests: marks the state broken as a failed holder would.
    void poison_for_test();

private:
    struct Clips {
        std::map<ClipKey, StopFlag> playing;
        std::deque<ClipKey> stopped;
    };
    Guarded<Clips> clips_;
};

// A checked play request.
struct AudioRequest {
    std::string id;
    std::string pcm;  // Base64
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
};

// Steps 1-3 of a play request: the argument checks, the decoding and the length
// checks. Gives the decoded samples or the documented error text.
Result<std::string> decode_audio_request(const AudioRequest& request);

struct PlaybackTiming {
    std::chrono::milliseconds poll{10};
    std::chrono::milliseconds limit{95'000};
};

// Plays one clip to its end on `device`, watching `stop`; sends "started" once
// the device has accepted the buffer and "ended" when it ran to its end. A
// stopped clip is a success.
Status play_pcm_wave_out(platform::AudioOut& device, std::string samples, const platform::PcmFormat& format,
                         const std::atomic<bool>& stop, const std::function<void(std::string_view event)>& send,
                         PlaybackTiming timing = {});

// Whether a stop request's id is acceptable ("Invalid audio request" otherwise).
bool valid_stop_id(std::string_view id);

}  // namespace quorvel::alerting
