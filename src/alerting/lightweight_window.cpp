/*
 * Turns a warning revision into a page payload and shows it in a small popup. The revision gets a
 * sound cue by comparison with the one last shown, is formatted together with the appearance
 * settings, gains the stored preferences and is encoded into a page address. The main thread then
 * navigates an existing window to that address or opens a new one. The last shown revision is the
 * shared state, and its lock covers both choosing the cue and replacing the revision. Whatever the
 * page needs must be in the payload before encoding, because the queued work carries only the
 * label and the encoded text.
 */
#include "alerting/lightweight_window.hpp"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_state.hpp"
#include "app/lifecycle.hpp"
#include "app/native_i18n.hpp"
#include "app/preferences.hpp"
#include "support/base64.hpp"
#include "support/json_write.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::ordered_json;

// Agencies whose warnings have no final report to wait for.
constexpr std::array<std::string_view, 8> kAgenciesWithoutFinalReport = {
    "中国地震台网", "四川省地震局", "福建省地震局", "福建局", "重庆市地震局", "中央气象署", "CENC", "CWA"};

// Either type forces the cancel cue, the cancelled title and the finalReport flag, whatever
// isFinal says.
bool ends_the_warning(const std::string& message_type) {
    return message_type == "cancel" || message_type == "expire";
}

bool is_severe(const std::string& severity) { return severity == "severe" || severity == "extreme"; }

// Agencies are matched as case-sensitive substrings, so a longer label that contains "CENC" counts
// as that agency. A missing label becomes empty text, matches none of them and leaves a non-final
// revision waiting.
bool awaits_final_report(const WarningRevision& revision) {
    if (revision.isFinal) return false;
    const std::string label = revision.rawSourceLabel.value_or("");
    for (auto agency : kAgenciesWithoutFinalReport) {
        if (label.find(agency) != std::string::npos) return false;
    }
    return true;
}

std::string native_locale_text() {
    switch (app::current_native_locale()) {
        case app::NativeLocale::zh_tw: return "zh-TW";
        case app::NativeLocale::en: return "en";
        case app::NativeLocale::ja: return "ja";
        default: return "zh-CN";
    }
}

std::string report_text(const WarningRevision& revision) {
    std::string report = app::fill_text_placeholders("native.report", "revision", std::to_string(revision.revision));
    if (!revision.isFinal) return report;
    // The finished "native.report" text is itself the value put into the second template.
    return app::fill_text_placeholders("native.finalReport", "report", report);
}

// The user's sound switch beats the cue. With the limit on, an update, final or cancel cue is
// silent, and so is an empty one.
bool sound_allowed(const LightweightAppearance& appearance, const std::string& cue, bool limitSoundToAlerts) {
    if (!appearance.soundEnabled) return false;
    if (!limitSoundToAlerts) return true;
    return cue == kCueNew || cue == kCueAlert;
}

template <class T>
ordered_json optional_value(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json number_or_null(const std::optional<double>& value) {
    // JSON has no notation for NaN or infinity, so both are treated like a missing value.
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

// Wider than what native_locale_text can return: "en-x-sga" reaches the page only as a stored
// preference, through interfaceLocale.
constexpr std::array<std::string_view, 5> kInterfaceLocales = {"zh-CN", "zh-TW", "en", "ja", "en-x-sga"};

// The result points into `document` and is valid only while that lives unchanged. Null covers a
// root or "ui" that is not an object as well as a missing key; the member's own type is left for
// the caller to check.
const nlohmann::json* ui_member(const nlohmann::json& document, const char* key) {
    if (!document.is_object()) return nullptr;
    auto ui = document.find("ui");
    if (ui == document.end() || !ui->is_object()) return nullptr;
    auto member = ui->find(key);
    return member == ui->end() ? nullptr : &*member;
}

// The bound is inclusive on both sides: with 180, the values 180 and -180 pass and 180.5 is
// dropped. A number stored as a string is dropped too.
std::optional<double> finite_number(const nlohmann::json& record, const char* key, double bound) {
    auto member = record.find(key);
    if (member == record.end() || !member->is_number()) return std::nullopt;
    const double value = member->get<double>();
    if (!std::isfinite(value) || std::fabs(value) > bound) return std::nullopt;
    return value;
}

// The payload with the stored preferences laid over it; unchanged when they
// cannot be read (the page then shows no countdown).
LightweightEewPayload with_stored_preferences(LightweightEewPayload payload) {
    auto document = app::system_preferences_store().load_preferences();
    if (document && document->has_value()) add_page_preferences(payload, **document);
    return payload;
}

// A test warning has preview set but not manualClose, so it appears in the live window, not in the
// preview's.
const char* label_for(const LightweightEewPayload& payload) {
    return payload.manualClose ? kLightweightPreviewLabel : kLightweightEewLabel;
}

shell::WindowSpec eew_window_spec(const std::string& label, const std::string& encoded) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.page = std::string("lightweight-eew.html?payload=") + encoded;
    spec.title = std::string(app::translate("native.eewTitle"));
    // Equal minimum and maximum pin the size, here and for the height.
    spec.width = spec.min_width = spec.max_width = kLightweightEewWidth;
    spec.height = spec.min_height = spec.max_height = kLightweightEewHeight;
    spec.resizable = false;
    spec.decorated = false;
    spec.shadow = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.focused = false;
    // Created hidden, so that the caller can place the window before anyone sees it.
    spec.visible = false;
    return spec;
}

// Navigates an open window to the new payload; false when it cannot be reused.
bool reuse_eew_window(shell::Shell& shell, const std::string& label, const std::string& encoded) {
    auto address = shell.window_address(label);
    if (!address) return false;
    auto parts = app::split_page_address(*address);
    if (!parts) return false;
    std::string page = std::string(kLightweightEewPage) + "?payload=" + encoded;
    // The fragment of the current address is carried over, since the new address would otherwise
    // drop it.
    if (parts->fragment) page += "#" + *parts->fragment;
    if (!shell.load_window_page(label, page)) return false;
    // Placed again on every reuse, because the primary monitor or its work area may have changed
    // since the last warning. Once the page is loading, a failure to place or show the window no
    // longer counts against the reuse.
    place_eew_popup(shell, label);
    (void)shell.set_window_visible(label, true);
    return true;
}

void open_eew_window_now(app::App& app, const std::string& label, const std::string& encoded) {
    auto& shell = app.shell();
    if (app::window_exists(shell, label)) {
        if (reuse_eew_window(shell, label, encoded)) return;
        // The replacement takes the same label, so the old window goes first.
        shell.close_window(label);
    }
    if (auto opened = shell.open_window(eew_window_spec(label, encoded)); !opened) {
        // The failure ends here as a reported line: this runs from the main thread's queue, with
        // no caller left to receive it.
        app::report_error_line(app, "failed to display lightweight EEW overlay: " + opened.error());
        return;
    }
    // Placement needs the outer size of a window that exists, so it follows opening; it precedes
    // showing so that the popup does not visibly jump.
    place_eew_popup(shell, label);
    (void)shell.set_window_visible(label, true);
}

}  // namespace

void add_page_preferences(LightweightEewPayload& payload, const nlohmann::json& document) {
    if (const auto* place = ui_member(document, "userMapLocation"); place && place->is_object()) {
        auto longitude = finite_number(*place, "longitude", 180);
        auto latitude = finite_number(*place, "latitude", 90);
        // Both coordinates or neither: a latitude of 95 discards a valid longitude as well.
        if (longitude && latitude) payload.userLocation = UserLocation{*longitude, *latitude};
    }
    if (const auto* locale = ui_member(document, "locale"); locale && locale->is_string()) {
        const auto& text = locale->get_ref<const std::string&>();
        for (auto known : kInterfaceLocales) {
            // An unlisted language leaves the field as it was.
            if (text == known) payload.interfaceLocale = text;
        }
    }
}

std::string lightweight_eew_payload_json(const LightweightEewPayload& p) {
    ordered_json out;
    out["revision"] = p.revision;
    out["severity"] = p.severity;
    out["occurrenceAt"] = optional_value(p.occurrenceAt);
    out["preview"] = p.preview;
    out["manualClose"] = p.manualClose;
    out["locale"] = p.locale;
    out["eyebrow"] = p.eyebrow;
    out["title"] = p.title;
    out["epicenter"] = p.epicenter;
    out["details"] = p.details;
    out["source"] = p.source;
    out["finalReport"] = p.finalReport;
    out["awaitingFinal"] = p.awaitingFinal;
    out["reportedAt"] = optional_value(p.reportedAt);
    out["messageType"] = p.messageType;
    out["audioCue"] = p.audioCue;
    out["magnitude"] = number_or_null(p.magnitude);
    out["latitude"] = number_or_null(p.latitude);
    out["longitude"] = number_or_null(p.longitude);
    out["depthKm"] = number_or_null(p.depthKm);
    out["originAt"] = optional_value(p.originAt);
    // The field already holds JSON text. Assigned as a plain string it would be quoted a second
    // time, and null would arrive as the word "null".
    out["maximumIntensity"] = warning_json_member(p.maximumIntensity);
    out["jmaLongPeriodIntensity"] = warning_json_member(p.jmaLongPeriodIntensity);
    out["sourceIntensityScale"] = p.sourceIntensityScale;
    out["assumedHypocenter"] = p.assumedHypocenter;
    out["targetIntensityScale"] = p.targetIntensityScale;
    out["theme"] = p.theme;
    out["wallpaperSource"] = p.wallpaperSource;
    out["wallpaperDynamic"] = p.wallpaperDynamic;
    out["soundEnabled"] = p.soundEnabled;
    out["soundVolume"] = number_or_null(p.soundVolume);
    out["expiresAt"] = optional_value(p.expiresAt);
    out["qualityGrade"] = optional_value(p.qualityGrade);
    if (p.userLocation) {
        ordered_json place;
        place["longitude"] = p.userLocation->longitude;
        place["latitude"] = p.userLocation->latitude;
        out["userLocation"] = std::move(place);
    }
    if (p.interfaceLocale) out["interfaceLocale"] = *p.interfaceLocale;
    return to_json_text(out);
}

// The source is part of the label, so equal event ids from two sources stay distinct: id 12 from
// CWA gives "CWA:12".
std::string eew_event_label(const WarningRevision& revision) {
    return revision.rawSourceLabel.value_or("unknown") + ":" + revision.sourceEventId;
}

WarningRevision lightweight_preview_revision() {
    WarningRevision revision;
    // This reserved id is what later selects the preview window, sets manualClose and keeps the
    // revision out of lastOverlay.
    revision.sourceEventId = kPreviewSourceEventId;
    revision.revision = 1;
    revision.messageType = "new";
    revision.severity = "moderate";
    revision.epicenter = "轻量模式预览";
    revision.magnitude = 4.8;
    // The inner quotes belong to the JSON text; without them the page would get the number 4
    // instead of a string.
    revision.maximumIntensity = "\"4\"";
    revision.jmaLongPeriodIntensity = "null";
    revision.rawSourceLabel = "本地预览";
    revision.intensityScale = "jma";
    return revision;
}

// The order of the tests is the priority. For one event, a moderate first report gives new, a
// severe second one alert, a severe third one update and a severe final one final; a final report
// that is the first to turn severe still gives alert. Only the last shown revision is compared, so
// an event that returns after another was shown counts as new.
std::string choose_eew_audio_cue(const WarningRevision& revision, const std::optional<WarningRevision>& last) {
    if (ends_the_warning(revision.messageType)) return kCueCancel;
    const bool same_event = last && eew_event_label(*last) == eew_event_label(revision);
    // `last` is read only when same_event is true, which implies that it holds a value.
    if (is_severe(revision.severity) && (!same_event || !is_severe(last->severity))) return kCueAlert;
    if (revision.isFinal) return kCueFinal;
    if (same_event) return kCueUpdate;
    return kCueNew;
}

LightweightEewPayload format_eew_overlay_text(const WarningRevision& revision, const LightweightConfig& config,
                                              const std::string& audio_cue, bool limitSoundToAlerts) {
    const auto& look = config.appearance;
    const bool is_preview = revision.sourceEventId == kPreviewSourceEventId;
    LightweightEewPayload p;
    p.revision = revision.revision;
    p.severity = revision.severity;
    p.occurrenceAt = revision.originAt;
    p.preview = revision.isTest || is_preview;
    p.manualClose = is_preview;
    p.locale = native_locale_text();
    p.eyebrow = "EARTHQUAKE EARLY WARNING";
    p.epicenter = revision.epicenter ? *revision.epicenter : std::string(app::translate("seismic.epicenterPending"));
    // Falls back to p.epicenter, so that field must be filled first.
    p.title = ends_the_warning(revision.messageType) ? std::string(app::translate("native.eewCancelled")) : p.epicenter;
    p.details = report_text(revision);
    p.source = revision.rawSourceLabel ? *revision.rawSourceLabel : std::string(app::translate("native.eewSource"));
    p.finalReport = revision.isFinal || ends_the_warning(revision.messageType);
    p.awaitingFinal = awaits_final_report(revision);
    p.reportedAt = revision.receivedAt ? revision.receivedAt : revision.issuedAt;
    p.messageType = revision.messageType;
    p.audioCue = audio_cue;
    p.magnitude = revision.magnitude;
    p.latitude = revision.latitude;
    p.longitude = revision.longitude;
    p.depthKm = revision.depthKm;
    // Falls back to the issue time, whereas occurrenceAt above stays null when the origin time is
    // unknown.
    p.originAt = revision.originAt ? revision.originAt : revision.issuedAt;
    p.maximumIntensity = revision.maximumIntensity;
    p.jmaLongPeriodIntensity = revision.jmaLongPeriodIntensity;
    p.sourceIntensityScale = revision.intensityScale.value_or("jma");
    p.assumedHypocenter = revision.calculationMethod && *revision.calculationMethod == "plum";
    p.targetIntensityScale = look.intensityScale;
    p.theme = look.theme;
    p.wallpaperSource = look.wallpaperSource;
    p.wallpaperDynamic = look.wallpaperDynamic;
    p.soundEnabled = sound_allowed(look, audio_cue, limitSoundToAlerts);
    p.soundVolume = look.soundVolume;
    p.expiresAt = revision.expiresAt;
    p.qualityGrade = revision.qualityGrade;
    return p;
}

std::string encode_lightweight_eew_payload(const LightweightEewPayload& payload) {
    return base64_encode_url_unpadded(lightweight_eew_payload_json(payload));
}

// The sums are done in 64 bits because outer_width is unsigned: in 32 bits a window wider than the
// area would wrap instead of giving a negative offset. An area at x 0 that is 1920 wide and a 420
// wide window give x = 1920 - 420 - 20 = 1480; with the area at x -1920 the result is -440.
WindowPosition eew_popup_position(const shell::MonitorArea& area, std::uint32_t outer_width) {
    const std::int64_t x = std::int64_t{area.x} + area.width - std::int64_t{outer_width} - kLightweightEewMargin;
    const std::int64_t y = std::int64_t{area.y} + kLightweightEewMargin;
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

void place_eew_popup(shell::Shell& shell, const std::string& label) {
    auto monitor = shell.primary_monitor();
    if (!monitor || !*monitor) return;
    auto outer = shell.window_outer_size(label);
    if (!outer) return;
    auto position = eew_popup_position(**monitor, outer->width);
    (void)shell.set_window_position(label, position.x, position.y);
}

void open_eew_overlay_window(const std::shared_ptr<app::App>& app, const LightweightEewPayload& payload) {
    // Preferences are read and encoded on the calling thread, leaving only window work for the
    // main thread.
    std::string encoded = encode_lightweight_eew_payload(with_stored_preferences(payload));
    std::string label = label_for(payload);
    // A weak reference, so that queued work does not keep the app alive; if the app is gone by
    // then, nothing is shown.
    std::weak_ptr<app::App> weak = app;
    app->shell().run_on_main([weak, label = std::move(label), encoded = std::move(encoded)] {
        if (auto running = weak.lock()) open_eew_window_now(*running, label, encoded);
    });
}

void show_lightweight_eew_overlay(const std::shared_ptr<app::App>& app, const WarningRevision& revision) {
    auto config = lightweight_config_snapshot(*app);
    // Returning before lastOverlay is touched keeps a preview from changing the next real cue:
    // shown between two reports of one event, it would otherwise make the second sound new.
    if (revision.sourceEventId == kPreviewSourceEventId) {
        open_eew_overlay_window(app, format_eew_overlay_text(revision, config, kCueNew, config.enabled));
        return;
    }
    LightweightEewPayload payload;
    if (auto state = app->state<LightweightModeState>()) {
        // Held from reading the last revision to replacing it. Otherwise two threads showing the
        // same event could both compare with the older revision and both choose the new cue.
        auto last = state->lastOverlay.lock_even_if_poisoned();
        auto cue = choose_eew_audio_cue(revision, *last);
        payload = format_eew_overlay_text(revision, config, cue, config.enabled);
        *last = revision;
    } else {
        // With no history each revision is judged as the first of its event, so the update cue
        // cannot occur here.
        payload = format_eew_overlay_text(revision, config, choose_eew_audio_cue(revision, std::nullopt),
                                          config.enabled);
    }
    // The lock is already released, so reading preferences and queuing the window do not hold up
    // other threads.
    open_eew_overlay_window(app, payload);
}

}  // namespace quorvel::alerting
