/*
 * Turns the pages' calls into native EEW toasts, PCM clips and cloud speech, and gives the rest of
 * the program direct entries to the same state. Handlers read and check their arguments first and
 * return the first error. An accepted notice or clip is answered later through a resolver, from
 * the notification queue or from the clip's own thread, so after defer() the handler's returned
 * null is not what the page receives. Stopping a clip and both speech commands answer within the
 * call itself. State objects come from the App, and the clip state is shared with each clip's
 * thread.
 */
#include "alerting/alerting_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "alerting/app_audio.hpp"
#include "alerting/cloud_tts.hpp"
#include "platform/internet_settings.hpp"
#include "platform/notification_queue.hpp"
#include "core/facilities.hpp"
#include "support/clock.hpp"

namespace quorvel::alerting {
namespace {

template <class T>
Result<T> argument(app::Call& call, std::string_view key) {
    return call.arg<T>(key);
}

// The clip's worker: plays, forgets the clip, then answers the call. It runs on
// a thread of its own because up to 32 clips play at once, more than the
// runtime's blocking pool has threads.
void run_clip(std::shared_ptr<AppAudioState> state, std::shared_ptr<platform::AudioOut> device,
              AppAudioState::ClipKey key, AppAudioState::StopFlag stop, std::string samples,
              platform::PcmFormat format, shell::Channel channel, shell::Resolver resolver) {
    Status played;
    // An exception that leaves a thread's function ends the whole process through std::terminate,
    // so a std::exception from the device or the channel becomes the call's error text here.
    try {
        auto send = [&channel](std::string_view event) { channel.send(nlohmann::json(std::string(event))); };
        played = play_pcm_wave_out(*device, std::move(samples), format, *stop, send);
    } catch (const std::exception& error) {
        played = fail(std::string("play_app_audio failed: ") + error.what());
    }
    // The key is freed before the call is answered, so a page that plays the same id again on
    // receiving the answer is not refused as a duplicate.
    state->finish_clip(key);
    if (played) {
        resolver.resolve_text("null");
    } else {
        resolver.reject(played.error());
    }
}

// The proxy of this synthesis: the environment's, or the user's Internet Settings.
TtsProxy system_tts_proxy(const app::App& app) {
    auto facilities = app.facilities();
    const platform::KnownFolders* folders =
        facilities && facilities->folders ? facilities->folders : &platform::known_folders();
    // An unset variable gives nullopt and one set to nothing gives an empty string;
    // configure_tts_proxy passes over both.
    auto environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
    // Called by configure_tts_proxy only after no proxy variable was found, so the settings file
    // is not located or opened when the environment already decides.
    auto settings = [folders]() -> Result<platform::RegistryKey> {
        auto file = platform::internet_settings_file(*folders);
        if (!file) return std::move(file).take_error();
        return platform::open_internet_settings(*file);
    };
    return configure_tts_proxy(environment, settings);
}

}  // namespace

namespace {

// Null in a program without the facilities (a bare test App): toasts fail there.
std::shared_ptr<platform::NotificationQueue> notification_queue(const app::App& app) {
    auto facilities = app.facilities();
    return facilities ? facilities->notifications : nullptr;
}

constexpr const char* kNotificationsUnavailable = "notifications are not available";

}  // namespace

void show_eew_notification(const std::shared_ptr<app::App>& app, Notice notice, NoticeDone done) {
    // Calling an empty std::function throws, so the test for an absent `done` sits here once and
    // the paths below can answer without repeating it.
    auto answer = [done = std::move(done)](Result<bool> outcome) {
        if (done) done(std::move(outcome));
    };
    auto state = app->state<EewNotificationState>();
    if (!state) return answer(fail("state not managed"));
    auto queue = notification_queue(*app);
    if (!queue) return answer(fail(kNotificationsUnavailable));
    // Both the queued job and the refusal below need the answer, so they share one object. Moving
    // it into the job would leave nothing to call when post() returns false.
    auto shared_answer = std::make_shared<decltype(answer)>(std::move(answer));
    const bool queued = queue->post(
        [weak = std::weak_ptr<EewNotificationState>(state), notice = std::move(notice),
         shared_answer](platform::Notifier& notifier) {
            // The job holds the state weakly, so a waiting notice does not keep it alive. If the
            // state is gone by the notice's turn, the caller gets an error and no toast is raised.
            auto live = weak.lock();
            if (!live) return (*shared_answer)(fail("state not managed"));
            (*shared_answer)(live->show(notice, notifier, utc_now_ms()));
        });
    if (!queued) (*shared_answer)(fail(std::string(platform::kNotificationQueueFull)));
}

// Needs no EewNotificationState, unlike show_eew_notification. Only a missing queue is answered
// here, on the caller's own thread and before this returns.
void show_eew_toast(const app::App& app, platform::Notification toast, std::function<void(Status)> done) {
    auto queue = notification_queue(app);
    if (queue) return queue->show(std::move(toast), std::move(done));
    if (done) done(fail(kNotificationsUnavailable));
}

// Does nothing when the App manages no notification state; the caller is not told.
void load_eew_notification_prefs(const std::shared_ptr<app::App>& app, const nlohmann::json& preferences) {
    if (auto state = app->state<EewNotificationState>()) state->load_prefs(preferences);
}

void stop_window_audio(const app::App& app, const std::string& window_label) {
    if (auto state = app.state<AppAudioState>()) state->stop_window_audio(window_label);
}

// The call is answered from the notification queue's thread once the toast was
// raised or suppressed; the main thread never waits for the notification service.
app::Answer handle_notify_eew(app::Call& call) {
    auto notice = call.record_arg("notice", read_notice);
    if (!notice) return std::move(notice).take_error();
    // The resolver is taken while the callback is built, before the notice is posted, because
    // show_eew_notification may call back before it returns, for example when the queue is full.
    show_eew_notification(call.app_handle(), std::move(notice).value(), [resolver = call.defer()](Result<bool> shown) {
        if (shown) {
            resolver.resolve(nlohmann::json(*shown));
        } else {
            resolver.reject(shown.error());
        }
    });
    return app::AnswerValue(nullptr);
}

// The order of steps matters: checks and decoding, then the channel, then the registration, then
// the thread. Once register_clip has given a flag, the entry must be removed by finish_clip,
// either by the worker at its end or below when the thread cannot start.
app::Answer handle_play_app_audio(app::Call& call) {
    auto id = argument<std::string>(call, "id");
    auto pcm = argument<std::string>(call, "pcm");
    auto sample_rate = argument<std::uint32_t>(call, "sampleRate");
    auto channels = argument<std::uint16_t>(call, "channels");
    if (!id) return std::move(id).take_error();
    if (!pcm) return std::move(pcm).take_error();
    if (!sample_rate) return std::move(sample_rate).take_error();
    if (!channels) return std::move(channels).take_error();

    AudioRequest request{*id, std::move(pcm).value(), *sample_rate, *channels};
    auto samples = decode_audio_request(request);
    if (!samples) return std::move(samples).take_error();
    // The event channel is taken only for a clip that will play: a handle dropped
    // here would end the page's channel.
    auto channel = call.channel_arg("onEvent");
    if (!channel) return std::move(channel).take_error();

    auto state = call.app().state<AppAudioState>();
    AppAudioState::ClipKey key{call.window(), *id};
    auto registered = state->register_clip(key);
    if (!registered) return std::move(registered).take_error();
    // A stop for this key arrived before the play request, so the page gets null at once, just as
    // for a clip stopped while playing, and no thread is started.
    if (!*registered) return app::AnswerValue(nullptr);

    auto facilities = call.app().facilities();
    auto device = facilities && facilities->audio_out ? facilities->audio_out : platform::unavailable_audio_out();
    platform::PcmFormat format{*sample_rate, *channels};
    try {
        // std::thread moves or copies its arguments into storage of its own, so the worker does
        // not depend on this call's locals after detach(). The constructor throws
        // std::system_error when no thread can be started.
        std::thread(run_clip, state, device, key, **registered, std::move(samples).value(), format,
                    std::move(channel).value(), call.resolver())
            .detach();
    } catch (const std::exception& error) {
        // No worker will run to do this. Left in place, the entry would keep the id taken and use
        // up one of the 32 places.
        state->finish_clip(key);
        return fail(std::string("play_app_audio failed: ") + error.what());
    }
    // Deferring comes last because the returns above, the failed thread start among them, still
    // answer the call themselves.
    call.defer();
    return app::AnswerValue(nullptr);
}

app::Answer handle_stop_app_audio(app::Call& call) {
    auto id = argument<std::string>(call, "id");
    if (!id) return std::move(id).take_error();
    if (!valid_stop_id(*id)) return fail("Invalid audio request");
    // Stopping an id that is not playing succeeds too, and is remembered against a play request
    // that comes later.
    return app::answer_of(call.app().state<AppAudioState>()->stop_clip({call.window(), *id}));
}

}  // namespace quorvel::alerting

namespace quorvel::alerting {

app::Answer handle_synthesize_cloud_tts(app::Call& call) {
    auto request = call.record_arg("request", read_cloud_tts_request);
    if (!request) return std::move(request).take_error();
    auto channel = call.channel_arg("onEvent");
    if (!channel) return std::move(channel).take_error();
    if (call.window() != "main") return fail(tts_text::kOnlyMain);

    // A page that is gone (its window destroyed) can take no more audio.
    auto shell = call.app().shell_handle();
    // The window list is read anew for each message, so when the window is destroyed midway the
    // next message is not sent and false is returned.
    TtsSend send = [shell, channel = std::move(channel).value()](const std::string& message) {
        auto labels = shell->window_labels();
        if (std::find(labels.begin(), labels.end(), channel.window_label()) == labels.end()) return false;
        channel.send_text(message);
        return true;
    };
    TtsSynthesisOptions options;
    options.endpoints = cloud_tts_endpoints();
    // Worked out for each synthesis and not kept, so the settings are looked up again on the next
    // request.
    options.proxy = system_tts_proxy(call.app());
    return app::answer_of(run_cloud_tts(call.state<CloudTtsState>(), *request, options, send));
}

app::Answer handle_cancel_cloud_tts(app::Call& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return std::move(id).take_error();
    // Another window and an overlong id get the same text. An id of 80 bytes passes, one of 81
    // does not.
    if (call.window() != "main" || id->size() > 80) return fail(tts_text::kInvalidCancel);
    return app::answer_of(call.state<CloudTtsState>().cancel(*id));
}

}  // namespace quorvel::alerting
