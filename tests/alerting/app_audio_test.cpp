/*
 * Checks app audio in three layers: decoding a request, tracking the clips now playing, and
 * playing PCM on a device. Decoding is driven by a table of requests and expected error texts.
 * AppAudioState is driven by sequences of register, stop and finish calls whose order decides the
 * result. Playback runs against a fake device that takes as long as the sound would, while an
 * Events sink collects what is reported. The device and its streams share one Log, so the counts
 * can be read after a stream has been destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerting/app_audio.hpp"
#include "support/base64.hpp"

namespace quorvel::alerting {
namespace {

using namespace std::chrono_literals;

// A device that plays in real time: a buffer is done only once its duration
// has passed, so stops and time-outs are seen as on a real device.
class RealTimeDevice final : public platform::AudioOut {
public:
    // Held by shared_ptr in both the device and its streams, because playback destroys the stream
    // before the test looks at closed. Tests read the fields without the lock, and only after
    // playback has returned.
    struct Log {
        std::mutex mutex;
        int opened = 0;
        int closed = 0;
        int resets = 0;
        std::size_t bytes = 0;
    };

    platform::AudioOpen open(const platform::PcmFormat& format) override {
        std::lock_guard lock(log->mutex);
        // A refused open returns before the counter moves, so opened counts only streams that were
        // handed out.
        if (open_code != 0) return {open_code, nullptr};
        ++log->opened;
        // The stream copies write_code here, so a test has to set it before playback opens the
        // device.
        return {0, std::make_unique<Stream>(format, write_code, log)};
    }

    // Zero means success. Any other value is returned unchanged and ends up in the error text, as
    // 6 does in "Audio device open failed: 6".
    int open_code = 0;
    int write_code = 0;
    std::shared_ptr<Log> log = std::make_shared<Log>();

private:
    class Stream final : public platform::AudioStream {
    public:
        Stream(platform::PcmFormat format, int write_code, std::shared_ptr<Log> log)
            : format_(format), write_code_(write_code), log_(std::move(log)) {}
        ~Stream() override {
            std::lock_guard lock(log_->mutex);
            ++log_->closed;
        }
        int write(std::string samples) override {
            if (write_code_ != 0) return write_code_;
            {
                std::lock_guard lock(log_->mutex);
                // Assigned rather than added, so this is the size of the last write and equals the
                // whole clip only if the clip is written in one call.
                log_->bytes = samples.size();
            }
            // Samples are 16-bit, hence the 2.0. For 4800 stereo frames at 48000 Hz this is 19200
            // / (2 * 2 * 48000) = 0.1 seconds.
            const double seconds = static_cast<double>(samples.size()) / (2.0 * format_.channels * format_.sample_rate);
            ends_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(seconds));
            return 0;
        }
        bool done() override { return std::chrono::steady_clock::now() >= ends_; }
        // Only counts the call. It leaves ends_ alone, so done() stays false after a reset until
        // the clip's full duration has passed.
        void reset() override {
            std::lock_guard lock(log_->mutex);
            ++log_->resets;
        }

    private:
        platform::PcmFormat format_;
        int write_code_;
        std::shared_ptr<Log> log_;
        std::chrono::steady_clock::time_point ends_{};
    };
};

// Collects events from the playing thread while another thread may poll list(), hence the lock and
// the returned copy. The sink captures this, so the object must outlive every playback that uses
// it.
struct Events {
    std::mutex mutex;
    std::vector<std::string> sent;
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view event) {
            std::lock_guard lock(mutex);
            sent.emplace_back(event);
        };
    }
    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

// Two bytes per sample and one sample per channel, so silence(2, 2) is 8 bytes.
std::string silence(std::size_t frames, std::uint16_t channels) { return std::string(frames * 2 * channels, '\0'); }

TEST(AudioRequest, ChecksArgumentsThenEncodingThenLength) {
    struct Case {
        std::string id;
        std::string pcm;
        std::uint32_t rate;
        std::uint16_t channels;
        std::string outcome;  // "" for accepted
    };
    const std::string two_frames = base64_encode_standard(silence(2, 2));
    // 720000 mono frames at 8000 Hz last exactly 90 seconds and are accepted; the next string is
    // one frame longer and is refused.
    const std::string ninety_seconds = base64_encode_standard(silence(90 * 8000, 1));
    const std::string one_frame_more = base64_encode_standard(silence(90 * 8000 + 1, 1));
    // Some rows pin the order of the checks. The text of 25,165,828 characters would decode to
    // 18,874,371 bytes, yet it gets the argument error, so its size is judged before decoding.
    // "AAB=" fails because its last letter leaves non-zero spare bits. "abc" is 3 bytes, not a
    // whole 4-byte stereo frame. The last row is only about 22 seconds long but one frame over 16
    // MiB, so bytes are limited as well as time.
    const std::vector<Case> cases = {
        {std::string(80, 'a'), two_frames, 48000, 2, ""},
        {std::string(81, 'a'), two_frames, 48000, 2, "Invalid audio request"},
        {"", two_frames, 48000, 2, "Invalid audio request"},
        {"cue_1", two_frames, 48000, 2, "Invalid audio request"},
        {"cue 1", two_frames, 48000, 2, "Invalid audio request"},
        {"A-z-09", two_frames, 8000, 2, ""},
        {"cue", two_frames, 192000, 2, ""},
        {"cue", two_frames, 7999, 2, "Invalid audio request"},
        {"cue", two_frames, 192001, 2, "Invalid audio request"},
        {"cue", two_frames, 48000, 0, "Invalid audio request"},
        {"cue", two_frames, 48000, 3, "Invalid audio request"},
        {"cue", std::string(25'165'828, 'A'), 48000, 2, "Invalid audio request"},
        {"cue", "AAA", 48000, 2, "Invalid audio encoding"},
        {"cue", "AAB=", 48000, 2, "Invalid audio encoding"},
        {"cue", "", 48000, 2, "Invalid PCM length"},
        {"cue", base64_encode_standard("abc"), 48000, 2, "Invalid PCM length"},
        {"cue", ninety_seconds, 8000, 1, ""},
        {"cue", one_frame_more, 8000, 1, "Invalid PCM length"},
        {"cue", base64_encode_standard(std::string(16'777'220, '\0')), 192000, 2, "Invalid PCM length"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_audio_request({c.id, c.pcm, c.rate, c.channels});
        if (c.outcome.empty()) {
            EXPECT_TRUE(decoded) << c.id << " " << c.rate << ": " << decoded.error();
        } else {
            ASSERT_FALSE(decoded) << c.id << " " << c.rate;
            EXPECT_EQ(decoded.error(), c.outcome) << c.id << " " << c.rate;
        }
    }
}

TEST(AppAudioState, AStopOvertakesItsPlayAndTheRingForgetsAfter128) {
    AppAudioState state;
    ASSERT_TRUE(state.stop_clip({"main", "cue-1"}));
    // The result has two layers: an error if registration failed, and otherwise a value that is
    // empty when the clip was stopped beforehand and should be skipped silently.
    auto skipped = state.register_clip({"main", "cue-1"});
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(*skipped) << "a stopped key is not played";
    EXPECT_TRUE(*state.register_clip({"settings", "cue-1"})) << "another window's key plays";

    // With "cue-1" these 127 stops make 128 remembered keys, so "cue-1" is still refused. The stop
    // of "one-more" is the 129th and pushes out the oldest.
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(state.stop_clip({"main", "other-" + std::to_string(i)}));
    EXPECT_FALSE(*state.register_clip({"main", "cue-1"}));
    ASSERT_TRUE(state.stop_clip({"main", "one-more"}));
    EXPECT_TRUE(*state.register_clip({"main", "cue-1"}));
}

TEST(AppAudioState, AtMost32ClipsAndOneClipPerKey) {
    AppAudioState state;
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(*state.register_clip({"main", "c" + std::to_string(i)}));
    EXPECT_EQ(state.register_clip({"main", "c32"}).error(), "Too many concurrent audio requests");
    state.finish_clip({"main", "c0"});
    // Only 31 clips are registered at this point, so it is the duplicate key that is refused, with
    // the same text as a full table. The next line shows that a new key still fits.
    EXPECT_EQ(state.register_clip({"main", "c1"}).error(), "Too many concurrent audio requests");
    EXPECT_TRUE(*state.register_clip({"main", "c32"}));
}

TEST(AppAudioState, AStopReachesOnlyTheCallingWindowsClipAndADestroyedWindowStopsAllItsClips) {
    AppAudioState state;
    // The first star unwraps the result and the second the optional, leaving the stop flag that
    // playback would watch.
    auto main_cue = **state.register_clip({"main", "cue"});
    auto main_bell = **state.register_clip({"main", "bell"});
    auto settings_cue = **state.register_clip({"settings", "cue"});
    ASSERT_TRUE(state.stop_clip({"settings", "cue"}));
    EXPECT_TRUE(settings_cue->load());
    EXPECT_FALSE(main_cue->load());

    state.stop_window_audio("main");
    EXPECT_TRUE(main_cue->load());
    EXPECT_TRUE(main_bell->load());
    // Stopping only raises the flags. Entries stay until finish_clip is called for them, so a
    // stopped clip still counts towards the limit of 32.
    EXPECT_EQ(state.playing_count(), 3u) << "the clips' own requests remove them";
}

TEST(AppAudioState, ABrokenStateAnswersUnavailable) {
    AppAudioState state;
    state.poison_for_test();
    EXPECT_EQ(state.register_clip({"main", "cue"}).error(), "Audio state unavailable");
    EXPECT_EQ(state.stop_clip({"main", "cue"}).error(), "Audio state unavailable");
}

TEST(PlayPcm, PlaysToItsEndInRealTimeThenSendsEnded) {
    RealTimeDevice device;
    Events events;
    std::atomic<bool> stop{false};
    const auto began = std::chrono::steady_clock::now();
    auto played = play_pcm_wave_out(device, silence(4800, 2), {48000, 2}, stop, events.sink());
    ASSERT_TRUE(played) << played.error();
    // 4800 frames at 48000 Hz last 100 ms, so returning sooner would mean playback did not wait
    // for the buffer to finish.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);
    EXPECT_EQ(events.list(), (std::vector<std::string>{"started", "ended"}));
    EXPECT_EQ(device.log->bytes, 4800u * 4);
    // The device is reset once even when the clip ends by itself.
    EXPECT_EQ(device.log->resets, 1);
    EXPECT_EQ(device.log->closed, 1);
}

TEST(PlayPcm, AStopCutsThePlaybackWithoutEnded) {
    RealTimeDevice device;
    Events events;
    std::atomic<bool> stop{false};
    // Waits for the first event before raising the flag, so the stop lands during playback and not
    // before the device is opened.
    std::thread stopper([&] {
        while (events.list().empty()) std::this_thread::sleep_for(1ms);
        stop = true;
    });
    const auto began = std::chrono::steady_clock::now();
    auto played = play_pcm_wave_out(device, silence(48000 * 60, 2), {48000, 2}, stop, events.sink());
    stopper.join();
    ASSERT_TRUE(played) << played.error();
    // The clip lasts 60 seconds, so finishing within 30 proves it was cut short while leaving room
    // for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_EQ(events.list(), std::vector<std::string>{"started"});
    EXPECT_EQ(device.log->closed, 1);

    // Already stopped: the device is never touched.
    auto skipped = play_pcm_wave_out(device, silence(10, 1), {8000, 1}, stop, events.sink());
    EXPECT_TRUE(skipped);
    EXPECT_EQ(device.log->opened, 1);
}

TEST(PlayPcm, DeviceFailuresAndTheTimeLimitGiveTheirTexts) {
    Events events;
    std::atomic<bool> stop{false};
    RealTimeDevice refusing;
    refusing.open_code = 6;
    EXPECT_EQ(play_pcm_wave_out(refusing, silence(10, 1), {8000, 1}, stop, events.sink()).error(),
              "Audio device open failed: 6");

    RealTimeDevice failing;
    failing.write_code = 17;
    EXPECT_EQ(play_pcm_wave_out(failing, silence(10, 1), {8000, 1}, stop, events.sink()).error(),
              "Audio playback failed: 17");
    // The open succeeded before the write failed, so the stream must still be closed. No event was
    // sent either, which places "started" after a successful write.
    EXPECT_EQ(failing.log->closed, 1);
    EXPECT_TRUE(events.list().empty());

    RealTimeDevice slow;
    auto timed_out =
        play_pcm_wave_out(slow, silence(8000 * 30, 1), {8000, 1}, stop, events.sink(), PlaybackTiming{10ms, 200ms});
    EXPECT_EQ(timed_out.error(), "Audio device timed out");
    EXPECT_EQ(events.list(), std::vector<std::string>{"started"});
}

}  // namespace
}  // namespace quorvel::alerting
