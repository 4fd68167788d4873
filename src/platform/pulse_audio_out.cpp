/*
 * Plays one clip of PCM samples through PulseAudio, with a server connection and a loop thread of
 * its own for each stream. `open` connects and creates the stream, `write` takes the whole clip
 * and starts playback, and from then on the loop's thread pulls pieces out of the clip as the
 * server asks for them. After the last piece a drain request reports the end through an atomic
 * flag that `done` reads. Calls must come in that order, with one `write` per stream, because the
 * read position and the end flags are not set back.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <pulse/pulseaudio.h>

#include "platform/audio_out.hpp"

namespace quorvel::platform {
namespace {

// Connecting to the sound server and bringing a stream up are bounded, so a
// server that hangs fails the clip instead of holding its worker for good.
constexpr auto kSetUpLimit = std::chrono::seconds(10);
constexpr auto kSetUpPoll = std::chrono::milliseconds(5);

// Error number for a set-up that ran past its bound.
constexpr int kTimedOut = PA_ERR_TIMEOUT;

// Holds the loop's lock for a scope. The loop's thread runs callbacks with the same lock held, so
// stream state is not touched from two threads at once.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

class PulseStream final : public AudioStream {
public:
    ~PulseStream() override { close(); }

    // Connects to the server and creates the stream (not yet playing).
    int open(const std::string& application, const PcmFormat& format) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return PA_ERR_INTERNAL;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), application.c_str());
        if (!context_) return PA_ERR_INTERNAL;
        // The loop is not running yet, so no lock is needed. The flag keeps the library from
        // starting a server when none runs.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return pa_context_errno(context_);
        if (pa_threaded_mainloop_start(loop_) < 0) return PA_ERR_INTERNAL;
        // From here on `close` must lock and stop the loop; after an earlier failure it only
        // releases what was created.
        running_ = true;
        if (int code = wait_for_context(); code != 0) return code;

        pa_sample_spec spec{PA_SAMPLE_S16LE, format.sample_rate, static_cast<std::uint8_t>(format.channels)};
        Locked lock(loop_);
        stream_ = pa_stream_new(context_, "sound", &spec, nullptr);
        if (!stream_) return pa_context_errno(context_);
        return 0;
    }

    int write(std::string samples) override {
        {
            // The lock ends with this block, before the wait, because the loop's thread needs it
            // to bring the stream up.
            Locked lock(loop_);
            samples_ = std::move(samples);
            pa_stream_set_write_callback(stream_, &PulseStream::on_writable, this);
            if (pa_stream_connect_playback(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
                return pa_context_errno(context_);
        }
        return wait_for_stream();
    }

    bool done() override { return drained_.load(); }

    void reset() override {
        if (!loop_ || !stream_) return;
        Locked lock(loop_);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
            if (auto* operation = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(operation);
        }
    }

private:
    static void on_writable(pa_stream* stream, std::size_t bytes, void* self) {
        static_cast<PulseStream*>(self)->feed(stream, bytes);
    }
    static void on_drained(pa_stream*, int success, void* self) {
        if (success) static_cast<PulseStream*>(self)->drained_.store(true);
    }

    // Runs on the loop's thread: hands the server what it asks for, then asks it
    // to tell us when the last sample has played.
    void feed(pa_stream* stream, std::size_t bytes) {
        // For a clip of 10000 bytes and requests of 4096, the pieces are 4096, 4096 and 1808, and
        // the third call also asks for the drain. No free function is given, so the library copies
        // each piece.
        while (bytes > 0 && offset_ < samples_.size()) {
            std::size_t piece = std::min(bytes, samples_.size() - offset_);
            if (pa_stream_write(stream, samples_.data() + offset_, piece, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            offset_ += piece;
            bytes -= piece;
        }
        // An empty clip gets here on the first call. The flag keeps the drain to a single request.
        if (offset_ >= samples_.size() && !drain_requested_) {
            drain_requested_ = true;
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            if (auto* operation = pa_stream_drain(stream, &PulseStream::on_drained, this)) pa_operation_unref(operation);
        }
    }

    template <class Ready>
    int wait_until(Ready ready) {
        const auto limit = std::chrono::steady_clock::now() + kSetUpLimit;
        for (;;) {
            {
                Locked lock(loop_);
                // The state is tested before the limit, so a success during the last pause still
                // counts. The lock is let go before the sleep so that the loop's thread can make
                // progress.
                if (auto outcome = ready(); outcome) return *outcome;
            }
            if (std::chrono::steady_clock::now() >= limit) return kTimedOut;
            std::this_thread::sleep_for(kSetUpPoll);
        }
    }

    int wait_for_context() {
        return wait_until([this]() -> std::optional<int> {
            switch (pa_context_get_state(context_)) {
                case PA_CONTEXT_READY: return 0;
                case PA_CONTEXT_FAILED:
                case PA_CONTEXT_TERMINATED: {
                    int code = pa_context_errno(context_);
                    // Zero means ready to the caller, so a failure without an error number is
                    // given one.
                    return code != 0 ? code : PA_ERR_CONNECTIONREFUSED;
                }
                default: return std::nullopt;
            }
        });
    }

    int wait_for_stream() {
        return wait_until([this]() -> std::optional<int> {
            switch (pa_stream_get_state(stream_)) {
                case PA_STREAM_READY: return 0;
                case PA_STREAM_FAILED:
                case PA_STREAM_TERMINATED: {
                    int code = pa_context_errno(context_);
                    return code != 0 ? code : PA_ERR_UNKNOWN;
                }
                default: return std::nullopt;
            }
        });
    }

    // The connection is ended under the lock, but the loop is stopped without it, because stopping
    // waits for the loop's thread, which may need the lock. The objects are released after that,
    // the loop last. A null `loop_` makes a second call do nothing.
    void close() {
        if (!loop_) return;
        if (running_) {
            Locked lock(loop_);
            if (stream_) {
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
            }
            if (context_) pa_context_disconnect(context_);
        }
        if (running_) pa_threaded_mainloop_stop(loop_);
        if (stream_) pa_stream_unref(stream_);
        if (context_) pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool running_ = false;
    std::string samples_;
    std::size_t offset_ = 0;
    bool drain_requested_ = false;
    std::atomic<bool> drained_{false};
};

class PulseAudioOut final : public AudioOut {
public:
    explicit PulseAudioOut(std::string application) : application_(std::move(application)) {}

    AudioOpen open(const PcmFormat& format) override {
        auto stream = std::make_unique<PulseStream>();
        // On failure the half-built stream is destroyed on return, and its destructor releases
        // what was set up.
        if (int code = stream->open(application_, format); code != 0) return {code, nullptr};
        return {0, std::move(stream)};
    }

private:
    std::string application_;
};

// Fails each `open` with the code for a refused connection, so a caller can treat it like a server
// that cannot be reached.
class UnavailableAudioOut final : public AudioOut {
public:
    AudioOpen open(const PcmFormat&) override { return {PA_ERR_CONNECTIONREFUSED, nullptr}; }
};

}  // namespace

std::shared_ptr<AudioOut> unavailable_audio_out() { return std::make_shared<UnavailableAudioOut>(); }

std::shared_ptr<AudioOut> pulse_audio_out(std::string application) {
    return std::make_shared<PulseAudioOut>(std::move(application));
}

}  // namespace quorvel::platform
