import { beforeEach, describe, expect, it } from "vitest";
import { createSpeechAnnouncer, jmaSpeechDedupe, type AnnouncerConditions } from "@/eew/speech/speech-announcer";
import type { HypEvent } from "@/seismic/hypocentre/records";
import { destination, estimate, evidence, hypEvent, station } from "@/seismic/hypocentre/testing/fixtures";
import type { HypReport } from "@/self-sensing/reports/report-types";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import { catalogueSpeechReports, selfSensingSpeechWarnings } from "./quake-page-speech";

const T0 = Date.parse("2026-12-15T04:00:00.000Z");
const ORIGIN = T0 - 12_000;

function located(patch: Partial<HypEvent> = {}): HypEvent {
  const stations = [0, 90, 180, 270].map((bearing, index) => {
    const at = destination(38.3, 142.4, bearing, 0.5);
    return station(`nied:S${index}`, at.latitude, at.longitude);
  });
  const event = hypEvent("hyp:live:1:1", stations.map((s, index) => evidence(s, ORIGIN + 8_000 + index * 500)), estimate(38.3, 142.4, 30, ORIGIN, T0));
  return { ...event, magnitude: 6, status: "tracking", ...patch };
}

const report = (event: HypEvent, reportNumber = 1): HypReport => ({ event, reportNumber, reportedAt: T0, cue: "hyp-new" });
const place = () => "宮城県沖";

const conditions: AnnouncerConditions = {
  speechOn: true,
  replay: false,
  simulation: false,
  paused: false,
  muted: false,
  catalogueSources: "cenc",
  replayPosition: null,
  live: true,
  dmdataEarthquakeConnected: false,
  minimumMagnitude: -99.9,
};

describe("the self-sensing reports the page hands speech", () => {
  it("converts a report as the announcer reads it, and leaves out what is not spoken", () => {
    const published = { latitude: 38.3, longitude: 142.4, originAt: ORIGIN, depthKm: 40, publishedLocation: { epicenter: "宮城県沖" } as HypEvent["publishedLocation"] };
    const cases: [string, HypEvent, string | null][] = [
      ["a located local estimate", located(), "local-hyp"],
      ["a published location", located(published), "quorvel-self-detected"],
      ["a replay's event", located({ mode: "replay" }), null],
      ["a superseded event", located({ supersededBy: "hyp:live:2:1" }), null],
      ["a timed-out event", located({ hypTimedOut: true }), null],
      ["an event without a location", located({ hypEstimate: null }), null],
    ];
    for (const [name, event, source] of cases) {
      const [warning] = selfSensingSpeechWarnings([report(event, 3)], place);
      expect(warning?.source.id ?? null, name).toBe(source);
      if (!warning) continue;
      expect([warning.rawSourceLabel, warning.localEstimate, warning.severity, warning.revision, warning.messageType], name).toEqual(["雀维自感测", true, "moderate", 3, "update"]);
    }
  });

  describe("through the announcer", () => {
    let said: string[];
    let intros: (string | null)[];
    beforeEach(() => {
      jmaSpeechDedupe.reset();
      said = [];
      intros = [];
    });

    it("reads a report with its place from the coordinates, then its retraction", async () => {
      const announcer = createSpeechAnnouncer(
        {
          speak: (message) => {
            said.push(message.japaneseText);
            if (message.resolveJapaneseIntro) void message.resolveJapaneseIntro().then((intro) => intros.push(intro));
          },
          cancelSpeech: () => undefined,
          stopSpeech: () => undefined,
        },
        () => T0,
      );
      announcer.setConditions(conditions);
      announcer.warningsChanged(selfSensingSpeechWarnings([report(located())], place));
      announcer.warningsChanged(selfSensingSpeechWarnings([report(located({ status: "retracted" }), 2)], place));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(said[0]).toMatch(/^みやぎ県おきで地震を検知。/);
      expect(said[1]).toBe("先ほどの震源推定は、取り消されました。");
      expect(intros[0]).toBe("みやぎ県おきで地震を検知。");
    });
  });
});

describe("the catalogue the page hands speech", () => {
  it("reads every agency's report of an event", () => {
    const base = { occurredAt: "2026-12-15T04:00:00Z", latitude: 30, longitude: 103, place: "四川省", magnitude: 5, magnitudeType: "M", depthKm: 10, intensity: null, intensityScale: "china", status: "reviewed", provider: "x" } as const;
    const cenc = { ...base, id: "cenc-1", sourceEventId: "1", source: "cenc", sourceLabel: "中国地震台网" };
    const usgs = { ...base, id: "usgs-1", sourceEventId: "us1", source: "usgs", sourceLabel: "USGS" };
    const event: CatalogueEvent = { ...cenc, reports: [cenc, usgs] };
    expect(catalogueSpeechReports([event]).map((entry) => entry.id)).toEqual(["cenc-1", "usgs-1"]);
  });
});
