// The lightweight EEW window: its cue, its payload, the encoding, and how the
// window is opened, reused and placed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/lightweight_window.hpp"
#include "app/native_i18n.hpp"
#include "lightweight_fixture.hpp"
#include "support/base64.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

// The event id and source label are the same in each call, so the results count as revisions of
// one event. Number 1 becomes a "new" message and higher numbers an "update".
WarningRevision jma_revision(std::uint64_t number, std::string severity = "moderate") {
    WarningRevision r;
    r.sourceEventId = "20240101161010";
    r.revision = number;
    r.messageType = number == 1 ? "new" : "update";
    r.severity = std::move(severity);
    r.rawSourceLabel = "日本气象厅";
    return r;
}

TEST(LightweightEewCue, FollowsTheEventThroughItsRevisions) {
    std::optional<WarningRevision> last;
    // Each revision is stored after its cue is chosen, so the next call is compared with its
    // direct predecessor, and the order of the expectations below matters.
    auto next = [&](WarningRevision r) {
        auto cue = choose_eew_audio_cue(r, last);
        last = r;
        return cue;
    };
    EXPECT_EQ(next(jma_revision(1)), "eew-new");
    EXPECT_EQ(next(jma_revision(2)), "eew-update");
    // The alert marks the rise from moderate to severe. Revision 4 is still severe and falls back
    // to the plain update cue, so an alert is not repeated for an unchanged severity.
    EXPECT_EQ(next(jma_revision(3, "severe")), "eew-alert");
    EXPECT_EQ(next(jma_revision(4, "severe")), "eew-update");
    auto final_issue = jma_revision(5, "severe");
    final_issue.isFinal = true;
    EXPECT_EQ(next(final_issue), "eew-final");
    auto cancel = jma_revision(6);
    cancel.messageType = "cancel";
    EXPECT_EQ(next(cancel), "eew-cancel");

    auto first_extreme_final = jma_revision(1, "extreme");
    first_extreme_final.isFinal = true;
    // This revision is first, final and extreme at once. The alert outranks both the new and the
    // final cue.
    EXPECT_EQ(choose_eew_audio_cue(first_extreme_final, std::nullopt), "eew-alert");
    // Same event id from another agency is another event.
    auto cenc = jma_revision(2);
    cenc.rawSourceLabel = "中国地震台网";
    // The source label is part of an event's identity, together with its id. Revision 2 therefore
    // counts as new here, because the remembered revision came from another source.
    EXPECT_EQ(choose_eew_audio_cue(cenc, jma_revision(1)), "eew-new");
    auto unlabeled = jma_revision(1);
    unlabeled.rawSourceLabel.reset();
    EXPECT_EQ(eew_event_label(unlabeled), "unknown:20240101161010");
}

TEST(LightweightEewPayload, PreviewPayloadIsExactAndEncodedUrlSafeWithoutPadding) {
    // The locale is process-wide state that decides the texts in the payload, so the test sets it
    // first and does not rely on what ran before.
    app::store_current_native_locale(app::NativeLocale::zh_cn);
    LightweightConfig config;
    config.enabled = true;
    auto payload = format_eew_overlay_text(lightweight_preview_revision(), config, kCueNew, true);
    const std::string text = lightweight_eew_payload_json(payload);
    // The comparison is with the raw text, so it also fixes the order of the fields and the
    // writing of absent values as null. Parsing first would hide both.
    EXPECT_EQ(text,
              R"({"revision":1,"severity":"moderate","occurrenceAt":null,"preview":true,"manualClose":true,)"
              R"("locale":"zh-CN","eyebrow":"EARTHQUAKE EARLY WARNING","title":"轻量模式预览","epicenter":"轻量模式预览",)"
              R"("details":"第 1 报","source":"本地预览","finalReport":false,"awaitingFinal":true,"reportedAt":null,)"
              R"("messageType":"new","audioCue":"eew-new","magnitude":4.8,"latitude":null,"longitude":null,)"
              R"("depthKm":null,"originAt":null,"maximumIntensity":"4","jmaLongPeriodIntensity":null,)"
              R"("sourceIntensityScale":"jma","assumedHypocenter":false,"targetIntensityScale":"jma","theme":"color",)"
              R"("wallpaperSource":"media","wallpaperDynamic":false,"soundEnabled":true,"soundVolume":0.8,)"
              R"("expiresAt":null,"qualityGrade":null})");
    EXPECT_EQ(json::parse(text).size(), 33u);
    const auto encoded = encode_lightweight_eew_payload(payload);
    // The encoded payload goes into the page address as it is, so "+", "/" and "=" must not occur.
    // The cast is needed because std::isalnum has undefined behaviour for negative char values.
    EXPECT_TRUE(std::all_of(encoded.begin(), encoded.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }))
        << encoded;
    EXPECT_EQ(base64_decode_url_unpadded(encoded).value(), text);
}

TEST(LightweightEewPayload, TextsFlagsAndSoundFollowTheRevisionAndTheMode) {
    app::store_current_native_locale(app::NativeLocale::en);
    LightweightConfig on;
    on.enabled = true;
    LightweightConfig off;

    auto bare = jma_revision(2);
    bare.rawSourceLabel.reset();
    bare.isFinal = true;
    bare.issuedAt = "2024-01-01T07:10:05Z";
    bare.calculationMethod = "plum";
    auto p = format_eew_overlay_text(bare, on, kCueFinal, true);
    EXPECT_EQ(p.locale, "en");
    // The revision names no place, so the pending text stands in for the epicentre, and the title
    // takes the same text.
    EXPECT_EQ(p.epicenter, std::string(app::translate("seismic.epicenterPending")));
    EXPECT_EQ(p.title, p.epicenter);
    EXPECT_EQ(p.source, std::string(app::translate("native.eewSource")));
    // The text is built in two steps: the report text is filled with revision 2, and the result is
    // then put into the text for final reports.
    EXPECT_EQ(p.details, app::fill_text_placeholders("native.finalReport", "report",
                                                     app::fill_text_placeholders("native.report", "revision", "2")));
    EXPECT_TRUE(p.finalReport);
    EXPECT_FALSE(p.awaitingFinal);
    EXPECT_EQ(p.reportedAt, "2024-01-01T07:10:05Z");
    // With no occurrence time in the revision, the origin falls back to the issue time, while
    // occurrenceAt stays empty so that the two cases can still be told apart.
    EXPECT_EQ(p.originAt, "2024-01-01T07:10:05Z");
    EXPECT_FALSE(p.occurrenceAt);
    EXPECT_TRUE(p.assumedHypocenter);
    EXPECT_FALSE(p.soundEnabled);  // the mode is on: only new events and alerts sound

    auto cancel = jma_revision(3);
    cancel.messageType = "expire";
    p = format_eew_overlay_text(cancel, off, kCueCancel, false);
    EXPECT_EQ(p.title, std::string(app::translate("native.eewCancelled")));
    // An expired message counts as the last one although isFinal was not set on it, and it gets
    // the cancelled title.
    EXPECT_TRUE(p.finalReport);
    EXPECT_TRUE(p.soundEnabled);
    EXPECT_FALSE(format_eew_overlay_text(jma_revision(2), on, kCueUpdate, true).soundEnabled);
    EXPECT_TRUE(format_eew_overlay_text(jma_revision(2), off, kCueUpdate, false).soundEnabled);
    EXPECT_TRUE(format_eew_overlay_text(jma_revision(2), on, kCueAlert, true).soundEnabled);
    LightweightConfig silent;
    // The sound setting has the last word: even the cue for a new event stays silent with the mode
    // off, where other cues do sound.
    silent.appearance.soundEnabled = false;
    EXPECT_FALSE(format_eew_overlay_text(jma_revision(1), silent, kCueNew, false).soundEnabled);

    struct Case {
        const char* label;
        bool awaiting;
    };
    // The answer depends on the source label. The second and third labels differ by one trailing
    // character and give opposite results, so a match on the beginning of the label would be
    // wrong.
    for (const auto& [label, awaiting] : std::vector<Case>{{"中国地震台网速报", false},
                                                           {"福建", true},
                                                           {"福建局", false},
                                                           {"CWA", false},
                                                           {"日本气象厅", true}}) {
        auto r = jma_revision(1);
        r.rawSourceLabel = label;
        EXPECT_EQ(format_eew_overlay_text(r, off, kCueNew, false).awaitingFinal, awaiting) << label;
    }
    // The language is put back because it outlives this test.
    app::store_current_native_locale(app::NativeLocale::zh_cn);
}

TEST(LightweightEewPayload, CarriesTheStoredPlaceAndLanguageTheWindowCannotReadItself) {
    app::store_current_native_locale(app::NativeLocale::zh_cn);
    // The two optional fields come after qualityGrade, so the text from there on shows whether
    // they were written. Unlike the fields before them, they are left out when absent and not
    // written as null.
    const auto tail = [](const LightweightEewPayload& payload) {
        const std::string text = lightweight_eew_payload_json(payload);
        return text.substr(text.find(R"("qualityGrade")"));
    };
    struct Case {
        const char* document;
        const char* expected_tail;
    };
    // Place and language are judged separately: the fourth document loses its place but keeps
    // "ja". A place is dropped if a coordinate is missing, out of range like 190, or a string,
    // which is not converted. "fr" is not taken over, and a wrongly shaped document adds nothing.
    for (const auto& [document, expected] : std::vector<Case>{
             {R"({"ui":{"userMapLocation":{"longitude":139.77,"latitude":35.68},"locale":"en-x-sga"}})",
              R"("qualityGrade":null,"userLocation":{"longitude":139.77,"latitude":35.68},"interfaceLocale":"en-x-sga"})"},
             {R"({"ui":{"userMapLocation":{"longitude":139.77},"locale":null}})", R"("qualityGrade":null})"},
             {R"({"ui":{"userMapLocation":{"longitude":190,"latitude":35},"locale":"fr"}})", R"("qualityGrade":null})"},
             {R"({"ui":{"userMapLocation":{"longitude":"139","latitude":35},"locale":"ja"}})",
              R"("qualityGrade":null,"interfaceLocale":"ja"})"},
             {R"({"ui":[]})", R"("qualityGrade":null})"},
             {R"(null)", R"("qualityGrade":null})"},
         }) {
        auto payload = format_eew_overlay_text(jma_revision(1), LightweightConfig{}, kCueNew, false);
        add_page_preferences(payload, json::parse(document));
        EXPECT_EQ(tail(payload), expected) << document;
    }
}

TEST(LightweightEewPayload, PopupGoesTwentyPixelsFromTheTopRightCornerOfTheWorkArea) {
    auto at = eew_popup_position(shell::MonitorArea{1920, 1040, 1}, 420);
    // This is 1920 - 420 - 20 = 1480.
    EXPECT_EQ(at.x, 1480);
    EXPECT_EQ(at.y, 20);
    shell::MonitorArea offset{2560, 1400, 2};
    offset.x = 1920;
    offset.y = 40;
    at = eew_popup_position(offset, 840);
    // The area's own origin has to be added, or the popup would land on another monitor: 1920 +
    // 2560 - 840 - 20 = 3620, and 40 + 20 = 60 from the top. The margin stays 20 although the
    // third field of the area is 2.
    EXPECT_EQ(at.x, 1920 + 2560 - 840 - 20);
    EXPECT_EQ(at.y, 60);
}

using LightweightWindowTest = test::LightweightFixture;

TEST_F(LightweightWindowTest, OpensAFixedTopmostWindowHiddenThenPlacesAndShowsIt) {
    show_lightweight_eew_overlay(app, jma_revision(1));
    on_main();
    auto window = shell->window(kLightweightEewLabel);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->page.starts_with("lightweight-eew.html?payload=")) << window->page;
    EXPECT_EQ(window->title, std::string(app::translate("native.eewTitle")));
    // Size, minimum and maximum are the same pair, which holds the window at 420 by 224.
    EXPECT_EQ(std::vector<int>({window->width, window->height, window->min_width, window->min_height,
                                window->max_width, window->max_height}),
              std::vector<int>({420, 224, 420, 224, 420, 224}));
    EXPECT_FALSE(window->resizable);
    EXPECT_FALSE(window->decorated);
    EXPECT_FALSE(window->shadow);
    EXPECT_TRUE(window->transparent);
    EXPECT_TRUE(window->always_on_top);
    EXPECT_TRUE(window->skip_taskbar);
    EXPECT_FALSE(window->focused);
    EXPECT_TRUE(window->visible);
    auto look = shell->window_look(kLightweightEewLabel);
    ASSERT_TRUE(look && look->position);
    // The position agrees with eew_popup_position for a work area 1920 wide that starts at zero.
    EXPECT_EQ(*look->position, std::make_pair(1480, 20));
    auto lines = recorded();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("lightweight-eew open ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("lightweight-eew show ")) << lines[1];

    // The next revision reuses the window; its payload carries the update cue.
    forget_recorded();
    // The overlay remembered revision 1 from the first call. That is why this one navigates the
    // open window and carries "eew-update" and not "eew-new".
    show_lightweight_eew_overlay(app, jma_revision(2));
    on_main();
    lines = recorded();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("lightweight-eew navigate ")) << lines[0];
    auto page = shell->window(kLightweightEewLabel)->page;
    const std::string prefix = "/lightweight-eew.html?payload=";
    ASSERT_TRUE(page.starts_with(prefix)) << page;
    // Cutting off the prefix leaves the bare encoded payload, so the check reads what the page
    // itself would receive.
    auto payload = json::parse(base64_decode_url_unpadded(page.substr(prefix.size())).value());
    EXPECT_EQ(payload["audioCue"], "eew-update");
    EXPECT_EQ(payload["revision"], 2);
    EXPECT_EQ(state().lastOverlay.lock_even_if_poisoned()->value().revision, 2u);
}

TEST_F(LightweightWindowTest, AWindowThatCannotBeNavigatedIsClosedAndBuiltAnew) {
    show_lightweight_eew_overlay(app, jma_revision(1));
    on_main();
    forget_recorded();
    shell->fail_window_operation("navigate", "navigation refused");
    show_lightweight_eew_overlay(app, jma_revision(2));
    on_main();
    auto lines = recorded();
    ASSERT_EQ(lines.size(), 3u);
    // The old window is closed before the new one is opened under the same label, and the
    // replacement goes through the usual open and show steps.
    EXPECT_TRUE(lines[0].starts_with("lightweight-eew close ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("lightweight-eew open ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("lightweight-eew show ")) << lines[2];
}

TEST_F(LightweightWindowTest, AFailedOpeningIsReportedAndTheRevisionStillCounts) {
    shell->fail_window_operation("open", "no display");
    show_lightweight_eew_overlay(app, jma_revision(1));
    on_main();
    EXPECT_EQ(recorded(), std::vector<std::string>{"line: failed to display lightweight EEW overlay: no display"});
    // The revision is remembered even though no window appeared, so a later revision of this event
    // is compared with it and does not pass as a new event.
    EXPECT_TRUE(state().lastOverlay.lock_even_if_poisoned()->has_value());

    // The preview goes to its own window and is not remembered.
    shell->fail_window_operation("open", std::nullopt);
    // The forced failure was lifted just above by passing std::nullopt; until then it would have
    // stopped this window as well.
    show_lightweight_eew_overlay(app, lightweight_preview_revision());
    on_main();
    EXPECT_TRUE(shell->window(kLightweightPreviewLabel));
    EXPECT_FALSE(shell->window(kLightweightEewLabel));
    // The remembered event is still the real one. If the preview replaced it, the next real
    // revision would be taken for a new event and get the wrong cue.
    EXPECT_EQ(state().lastOverlay.lock_even_if_poisoned()->value().sourceEventId, "20240101161010");
}

}  // namespace
}  // namespace quorvel::alerting
