import { beforeEach, describe, expect, it } from "vitest";
import { createSpeechAnnouncer, jmaSpeechDedupe, type AnnouncerConditions, type SpeechAnnouncer } from "./speech-announcer";
import type { SpeechCatalogueReport, SpeechWarning } from "./speech-messages";
import { jmaWarning } from "./testing/speech-fixtures";

const NOW = Date.parse("2026-12-15T00:10:00Z");
const conditions = (patch: Partial<AnnouncerConditions> = {}): AnnouncerConditions => ({
  speechOn: true,
  replay: false,
  simulation: false,
  paused: false,
  muted: false,
  catalogueSources: "jma,cenc",
  replayPosition: null,
  live: true,
  dmdataEarthquakeConnected: false,
  minimumMagnitude: -99.9,
  ...patch,
});

// Issued 30 s before the announcer's clock.
const warning = (patch: Partial<SpeechWarning> = {}) => jmaWarning({ sourceEventId: "ev1", ...patch }, "2026-12-15T00:09:30Z");

const report = (id: string, patch: Partial<SpeechCatalogueReport> = {}): SpeechCatalogueReport => ({
  id: `cenc-${id}`,
  source: "cenc",
  sourceEventId: id,
  sourceLabel: "中国地震台网",
  occurredAt: "2026-12-15T00:08:00Z",
  place: "四川省",
  magnitude: 4.5,
  depthKm: 10,
  intensity: null,
  intensityScale: "china",
  status: "reviewed",
  ...patch,
});

describe("the earthquake page's announcer", () => {
  let log: string[];
  let announcer: SpeechAnnouncer;

  beforeEach(() => {
    jmaSpeechDedupe.reset();
    log = [];
    announcer = createSpeechAnnouncer(
      {
        speak: (message) => log.push(`speak ${message.japaneseText}`),
        cancelSpeech: (key) => log.push(`cancel ${key}`),
        stopSpeech: () => log.push("stop"),
      },
      () => NOW,
    );
    announcer.setConditions(conditions());
    log.length = 0;
  });

  it("speaks a recent live warning once, and its cancel", () => {
    announcer.warningsChanged([warning()]);
    announcer.warningsChanged([warning()]);
    announcer.warningsChanged([warning({ revision: 2, messageType: "cancel" })]);
    expect(log).toEqual(["speak みやぎ県おきで地震。推定最大震度ごじゃく。", "speak 先ほどの緊急地震速報は、キャンセルされました。"]);
  });

  it("says nothing of an unheard event's cancel, an old warning, or while muted", () => {
    announcer.warningsChanged([warning({ messageType: "cancel" })]);
    announcer.warningsChanged([warning({ sourceEventId: "old", issuedAt: "2026-12-15T00:07:00Z" })]);
    announcer.setConditions(conditions({ muted: true }));
    announcer.warningsChanged([warning({ sourceEventId: "muted" })]);
    expect(log).toEqual(["stop"]);
  });

  it("a first-seen catalogue source says nothing; a new report of it later is said", () => {
    announcer.catalogueChanged([report("a")]);
    expect(log).toEqual([]);
    announcer.catalogueChanged([report("a"), report("b")]);
    expect(log).toEqual(["speak 中国地震台網。地震情報。しせん省を震源とする地震がありました。震源地はしせん省。震源の深さは10キロ。地震の規模を示すマグニチュードは、4点5と、推定されています。"]);
  });

  it("a change of conditions stops speech and takes the current warning as said", () => {
    announcer.warningsChanged([warning()]);
    announcer.setConditions(conditions({ catalogueSources: "jma" }));
    announcer.warningsChanged([warning()]);
    expect(log).toEqual(["speak みやぎ県おきで地震。推定最大震度ごじゃく。", "stop"]);
  });

  it("outside the live mode a warning is a test", () => {
    announcer.setConditions(conditions({ live: false }));
    announcer.warningsChanged([warning({ sourceEventId: "sim" })]);
    expect(log.at(-1)).toBe("speak これはテスト放送です。みやぎ県おきで地震。推定最大震度ごじゃく。");
  });
});

describe("the announcer in a replay", () => {
  let log: string[];
  let announcer: SpeechAnnouncer;
  // Issued an hour before the announcer's clock, as a replayed warning is.
  const replayed = (patch: Partial<SpeechWarning> = {}) => jmaWarning({ sourceEventId: "old", ...patch }, "2026-12-14T23:09:30Z");

  beforeEach(() => {
    jmaSpeechDedupe.reset();
    log = [];
    announcer = createSpeechAnnouncer(
      {
        speak: (message) => log.push(`speak ${message.japaneseText}`),
        cancelSpeech: (key) => log.push(`cancel ${key}`),
        stopSpeech: () => log.push("stop"),
      },
      () => NOW,
    );
    announcer.setConditions(conditions({ replay: true, replayPosition: 0 }));
    announcer.catalogueChanged([report("a")]);
    log.length = 0;
  });

  it("reads a replayed warning by its original issue time, but no catalogue report", () => {
    announcer.warningsChanged([replayed()]);
    announcer.catalogueChanged([report("a"), report("b")]);
    expect(log).toEqual(["speak みやぎ県おきで地震。推定最大震度ごじゃく。"]);
  });

  it("a seek stops speech and takes what is current as said; what follows is read", () => {
    announcer.warningsChanged([replayed()]);
    announcer.setConditions(conditions({ replay: true, replayPosition: 1 }));
    announcer.warningsChanged([replayed()]);
    announcer.warningsChanged([replayed({ revision: 2, maximumIntensity: "6+" })]);
    expect(log).toEqual(["speak みやぎ県おきで地震。推定最大震度ごじゃく。", "stop", "speak みやぎ県おきで地震。推定最大震度ろくきょう。"]);
  });
});
