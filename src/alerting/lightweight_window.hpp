#pragma once
// The lightweight EEW window: a small borderless window kept above everything in
// the top-right corner of the primary screen, showing one warning revision.
// Its page ("/lightweight-eew.html") takes everything it shows from the query
// parameter "payload": the compact JSON payload below in URL-safe Base64 without
// padding.
//
// Two labels: "lightweight-preview" for the settings' preview (closed only by
// the user), "lightweight-eew" for everything else. A window that exists is
// reused by navigating it; when that fails it is closed and built anew.
//
// All window work runs on the main thread through the shell's queue: callers on
// any thread, the main thread included, never wait for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "alerting/lightweight_config.hpp"
#include "alerting/warning_revision.hpp"
#include "shell/shell.hpp"

namespace quorvel::app {
class App;
}

namespace quorvel::alerting {

inline constexpr const char* kLightweightEewLabel = "lightweight-eew";
inline constexpr const char* kLightweightPreviewLabel = "lightweight-preview";
inline constexpr const char* kLightweightEewPage = "/lightweight-eew.html";
inline constexpr const char* kPreviewSourceEventId = "local-preview";
inline constexpr int kLightweightEewWidth = 420;
inline constexpr int kLightweightEewHeight = 224;
// Physical pixels between the window and the work area's top and right edges.
inline constexpr int kLightweightEewMargin = 20;

// The window's sound: "eew-new", "eew-update", "eew-alert", "eew-final",
// "eew-cancel", or empty for a revision shown again without sound.
inline constexpr const char* kCueNew = "eew-new";
inline constexpr const char* kCueUpdate = "eew-update";
inline constexpr const char* kCueAlert = "eew-alert";
inline constexpr const char* kCueFinal = "eew-final";
inline constexpr const char* kCueCancel = "eew-cancel";

struct UserLocation {
    double longitude = 0;
    double latitude = 0;
};

struct LightweightEewPayload {
    std::uint64_t revision = 0;
    std::string severity;
    std::optional<std::string> occurrenceAt;
    bool preview = false;
    bool manualClose = false;
    std::string locale;
    std::string eyebrow;
    std::string title;
    std::string epicenter;
    std::string details;
    std::string source;
    bool finalReport = false;
    bool awaitingFinal = false;
    std::optional<std::string> reportedAt;
    std::string messageType;
    std::string audioCue;
    std::optional<double> magnitude;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> depthKm;
    std::optional<std::string> originAt;
    std::string maximumIntensity = "null";  // JSON text, copied unchanged
    std::string jmaLongPeriodIntensity = "null";
    std::string sourceIntensityScale;
    bool assumedHypocenter = false;
    std::string targetIntensityScale;
    std::string theme;
    std::string wallpaperSource;
    bool wallpaperDynamic = false;
    bool soundEnabled = false;
    double soundVolume = 0;
    std::optional<std::string> expiresAt;
    std::optional<std::string> qualityGrade;
    // From the stored preferences, which the page may not read itself (its
    // window is granted only its own few commands): the user's place for the
    // S-wave countdown, and the chosen interface language (null: follow the
    // system). Written only when known.
    std::optional<UserLocation> userLocation;
    std::optional<std::string> interfaceLocale;
};

// Lays the preferences the page needs (`ui.userMapLocation` with finite
// coordinates in range, `ui.locale` when it is an interface language) from the
// stored preferences document over `payload`. Anything else is left out.
void add_page_preferences(LightweightEewPayload& payload, const nlohmann::json& document);

// The compact JSON text, keys in declared order, non-finite numbers as null.
std::string lightweight_eew_payload_json(const LightweightEewPayload& payload);

// "<rawSourceLabel or unknown>:<sourceEventId>".
std::string eew_event_label(const WarningRevision& revision);

// The revision the settings' preview shows.
WarningRevision lightweight_preview_revision();

// The cue of `revision` after `previous` (the revision last shown, whatever its event).
std::string choose_eew_audio_cue(const WarningRevision& revision, const std::optional<WarningRevision>& previous);

// `limitSoundToAlerts`: sound only for "eew-new" and "eew-alert" (the mode is on).
LightweightEewPayload format_eew_overlay_text(const WarningRevision& revision, const LightweightConfig& config,
                                              const std::string& audio_cue, bool limitSoundToAlerts);

// The URL-safe unpadded Base64 of the payload's JSON text.
std::string encode_lightweight_eew_payload(const LightweightEewPayload& payload);

// Where the window goes: (left + width - outer width - 20, top + 20), physical pixels.
struct WindowPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
WindowPosition eew_popup_position(const shell::MonitorArea& work_area, std::uint32_t outer_width);

// Chooses the cue under the `lastOverlay` lock, remembers the revision there (the
// preview is not remembered) and opens the window. Any thread.
void show_lightweight_eew_overlay(const std::shared_ptr<app::App>& app, const WarningRevision& revision);

// Shows the payload in its window. Any thread; the work is queued on the main thread.
void open_eew_overlay_window(const std::shared_ptr<app::App>& app, const LightweightEewPayload& payload);

// Moves the window to its corner of the primary monitor's work area; does nothing
// when there is no monitor or a query fails. Main thread.
void place_eew_popup(shell::Shell& shell, const std::string& label);

}  // namespace quorvel::alerting
