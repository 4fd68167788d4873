#pragma once
// Playback of one buffer of signed 16-bit little-endian PCM on the default
// output device. One stream per clip; every call comes from the clip's own
// worker thread. On Linux: PulseAudio's client library (PipeWire serves the same
// protocol through pipewire-pulse).
//
// Failures are device codes (nonzero), which callers render in their own texts:
// on Linux the PulseAudio error numbers.

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::platform {

struct PcmFormat {
    std::uint32_t sample_rate = 0;  // frames per second
    std::uint16_t channels = 0;     // interleaved
};

// One open output stream. Destroying it closes the device.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Hands the whole buffer to the device and begins playback; returns once the
    // device has accepted it (0) or with the device's code.
    virtual int write(std::string samples) = 0;
    // True once the buffer has played to its end.
    virtual bool done() = 0;
    // Cuts off whatever still plays.
    virtual void reset() = 0;
};

struct AudioOpen {
    int code = 0;  // 0 on success
    std::unique_ptr<AudioStream> stream;
};

class AudioOut {
public:
    virtual ~AudioOut() = default;
    virtual AudioOpen open(const PcmFormat& format) = 0;
};

// The desktop's sound server; `application` names the program's streams.
std::shared_ptr<AudioOut> pulse_audio_out(std::string application);

}  // namespace quorvel::platform

namespace quorvel::platform {

// An output that never opens (no sound server): every open fails with the
// code of a refused connection.
std::shared_ptr<AudioOut> unavailable_audio_out();

}  // namespace quorvel::platform
