import { describe, expect, it } from "vitest";
import type { EewDisplayContext } from "@/eew/eew-display";
import { warningRevision } from "@/eew/testing/warning-fixtures";
import { DEFAULT_ARRIVAL_THRESHOLDS } from "@/seismic/eew-intensity-estimate";
import type { EewCardSection, WarningRevision } from "@/eew/warning-types";
import {
  LIVE_MODE,
  LIVE_SPEECH_WINDOW_MS,
  largestStationValue,
  pageTimeDetails,
  pageTimeStatus,
  presentationTimeOf,
  runningTestWarnings,
  shownTestEvents,
  shownWarnings,
  spokenWarning,
  spokenWarnings,
  testCardModel,
  testCards,
  testIntensityOf,
  testMarkerOf,
  type PageDetailsInput,
  type PageMode,
} from "./quake-page-model";

const ISSUED = Date.parse("2024-12-15T00:00:10Z");
const live = warningRevision({ sourceEventId: "live" });
const test = (id: string, magnitude: number | null) =>
  warningRevision({ sourceEventId: id, magnitude, maximumIntensity: null, isTest: true, source: { id: "jma", name: "JMA", kind: "jma", homepageUrl: null, attributionRequired: false } });
const replayed = warningRevision({ sourceEventId: "replayed", rawSourceLabel: "气象厅" });
const REPLAY: PageMode = { kind: "replay", simulated: false };
const SIMULATED_REPLAY: PageMode = { kind: "replay", simulated: true };

describe("the warnings a mode shows", () => {
  const cases: [string, PageMode, { replay: boolean; tests: boolean; live: boolean }, string, string[], boolean][] = [
    ["a replay shows its own warnings over tests and live", REPLAY, { replay: true, tests: true, live: true }, "replay", ["replayed"], false],
    ["test events stand in for the live warning", LIVE_MODE, { replay: false, tests: true, live: true }, "test", ["t1"], false],
    ["a map simulation shows none", { kind: "map-simulation" }, { replay: false, tests: false, live: true }, "none", [], false],
    ["a HYP replay shows none", { kind: "hyp-replay" }, { replay: false, tests: false, live: true }, "none", [], false],
    ["a map simulation still shows its test events", { kind: "map-simulation" }, { replay: false, tests: true, live: true }, "test", ["t1"], false],
    ["live shows the live warning and lets its forecast fill", LIVE_MODE, { replay: false, tests: false, live: true }, "live", ["live"], true],
    ["live without a relevant warning shows none", LIVE_MODE, { replay: false, tests: false, live: false }, "none", [], false],
  ];
  for (const [name, mode, given, expectedCase, ids, forecast] of cases) {
    it(name, () => {
      const shown = shownWarnings({
        mode,
        replayWarnings: given.replay ? [replayed] : [],
        testWarnings: given.tests ? [test("t1", 6)] : [],
        liveWarning: given.live ? live : null,
      });
      expect(shown.case).toBe(expectedCase);
      expect(shown.warnings.map((record) => record.sourceEventId)).toEqual(ids);
      expect(shown.officialForecast).toBe(forecast);
    });
  }

  it("lets a cancelled test card that is still shown stand in for the live warning", () => {
    const shown = shownWarnings({ mode: LIVE_MODE, replayWarnings: [], testWarnings: [], testCardsShown: true, liveWarning: live });
    expect([shown.case, shown.warnings, shown.officialForecast]).toEqual(["test", [], false]);
  });

  it("marks a simulated replay's warnings as tests", () => {
    const shown = shownWarnings({ mode: SIMULATED_REPLAY, replayWarnings: [replayed], testWarnings: [], liveWarning: null });
    expect(shown.warnings[0]!.isTest).toBe(true);
  });
});

describe("the test cards", () => {
  const section: EewCardSection = { status: "ready", attribution: "手动测试 · 不代表实时地震预警", sourceName: "雀维信息聚合", isDemo: true, errorMessage: null };

  it("takes the intensity from the magnitude where the event names none", () => {
    const table: [number | null, string][] = [
      [7.2, "6+"],
      [7, "6+"],
      [6.0, "6-"],
      [5.5, "5-"],
      [5, "5-"],
      [4.1, "4"],
      [3.9, "3"],
      [null, "3"],
    ];
    for (const [magnitude, intensity] of table) {
      expect(testIntensityOf(magnitude), `M ${magnitude}`).toBe(intensity);
      expect(testCardModel(test("x", magnitude)).warning.estimatedIntensity, `card of M ${magnitude}`).toBe(intensity);
    }
  });

  it("marks an alert from M 5 and a forecast below", () => {
    const table: [number | null, "警" | "预", string][] = [
      [5, "警", "alert"],
      [6.4, "警", "alert"],
      [4.9, "预", "forecast"],
      [null, "预", "forecast"],
    ];
    for (const [magnitude, marker, variant] of table) {
      expect(testMarkerOf(magnitude)).toBe(marker);
      const card = testCardModel(test("x", magnitude));
      expect([card.warning.messageMarker, card.variant]).toEqual([marker, variant]);
    }
  });

  it("keeps an intensity the event names, and a variant the tool chose", () => {
    const named = testCardModel({ ...test("x", 7.2), maximumIntensity: "4" });
    expect(named.warning.estimatedIntensity).toBe("4");
    expect(testCardModel(test("x", 7.2), "plum-forecast").variant).toBe("plum-forecast");
  });

  it("shows a cancelled test event as the cancel card whatever card the tool chose", () => {
    const cancelled = { ...test("x", 7.2), messageType: "cancel" as const, isFinal: true };
    for (const chosen of [undefined, "", "alert", "plum-forecast"] as const) {
      const card = testCardModel(cancelled, chosen);
      expect([card.variant, card.warning.messageMarker], `chosen ${chosen}`).toEqual(["cancel", "取消"]);
    }
  });

  it("carries the source line as the card's source summary", () => {
    const [card] = testCards([{ id: "a", record: test("a", 5.5), sourceLine: "日本气象厅（JMA） · 本地模拟" }], section);
    expect(card!.warning.sourceSummary).toBe("日本气象厅（JMA） · 本地模拟");
  });

  it("gives every test event its card in order with the test section", () => {
    const cards = testCards(
      [
        { id: "a", record: test("a", 7.2) },
        { id: "b", record: test("b", 6) },
        { id: "c", record: test("c", 4.1) },
      ],
      section,
    );
    expect(cards.map((card) => [card.key, card.warning.estimatedIntensity, card.warning.messageMarker])).toEqual([
      ["test:a", "6+", "警"],
      ["test:b", "6-", "警"],
      ["test:c", "4", "预"],
    ]);
    expect(cards.every((card) => card.section === section)).toBe(true);
  });
});

describe("the test events on screen", () => {
  const context: EewDisplayContext = { location: { latitude: 35.68, longitude: 139.76 }, scale: "jma", thresholds: DEFAULT_ARRIVAL_THRESHOLDS };
  const origin = Date.parse("2026-09-21T03:30:00Z");
  const at = (ms: number) => new Date(origin + ms).toISOString();
  // An M 5.5 JMA test forecast of the tool, its first report received 1 s after its origin.
  const record = (overrides: Partial<WarningRevision>): WarningRevision => ({
    ...test("e", 5.5),
    source: { id: "test-jma_eew", name: "日本气象厅（JMA）", kind: "wolfx", homepageUrl: null, attributionRequired: false },
    rawSourceLabel: "日本气象厅（JMA）",
    originAt: at(0),
    issuedAt: at(1_000),
    receivedAt: at(1_000),
    processedAt: at(1_000),
    isFinal: false,
    ...overrides,
  });
  // A JMA event awaits its final report for up to 330 s; a final M 5.5 lasts
  // 15 × 5.5 + 130 = 212.5 s from its origin; a cancel 10 s from its arrival.
  const final = { isFinal: true, revision: 2, receivedAt: at(20_000) };
  const cancel = { messageType: "cancel" as const, isFinal: true, receivedAt: at(60_000) };
  const table: [string, Partial<WarningRevision>, number, boolean, boolean][] = [
    ["a running event before its origin", {}, -1, false, false],
    ["a running event just issued", {}, 1_000, true, true],
    ["a running event near the end of its window", {}, 329_999, true, true],
    ["a running event past its window", {}, 330_000, false, false],
    ["a final event within its window", final, 212_499, true, true],
    ["a final event past its window", final, 212_500, false, false],
    ["a cancel 9.999 s after it came", cancel, 69_999, true, false],
    ["a cancel 10 s after it came", cancel, 70_000, false, false],
    ["an expire", { messageType: "expire" }, 1_000, false, false],
    ["a running event past its expiry", { expiresAt: at(5_000) }, 5_000, true, false],
  ];
  for (const [name, overrides, nowOffset, onScreen, running] of table) {
    it(name, () => {
      const events = [{ id: "e", record: record(overrides) }];
      const shown = shownTestEvents(events, origin + nowOffset, context);
      expect(shown.length === 1).toBe(onScreen);
      expect(runningTestWarnings(shown.map((event) => event.record), origin + nowOffset).length === 1).toBe(running);
    });
  }
});

describe("what speech is handed", () => {
  const base = { replayWarnings: [], testWarnings: [], liveWarning: live, liveData: true };

  it("hands the live EEW only within 120 s of its issue", () => {
    const table: [number, string | null][] = [
      [ISSUED, "live"],
      [ISSUED + LIVE_SPEECH_WINDOW_MS, "live"],
      [ISSUED + LIVE_SPEECH_WINDOW_MS + 1, null],
      [ISSUED + 121_000, null],
    ];
    for (const [now, id] of table) expect(spokenWarning({ ...base, mode: LIVE_MODE, now })?.sourceEventId ?? null, `at +${now - ISSUED} ms`).toBe(id);
  });

  it("says the live EEW as a test outside the live data mode", () => {
    expect(spokenWarning({ ...base, mode: LIVE_MODE, now: ISSUED, liveData: false })?.isTest).toBe(true);
  });

  it("hands the self-sensing reports over with a replay's or the live warning only", () => {
    const sensed = warningRevision({ sourceEventId: "sensed" });
    const tests = [test("t1", 5)];
    const table: [string, PageMode, Partial<Parameters<typeof spokenWarnings>[0]>, string[]][] = [
      ["live", LIVE_MODE, {}, ["live", "sensed"]],
      ["a replay", REPLAY, { replayWarnings: [replayed] }, ["replayed", "sensed"]],
      ["test events", LIVE_MODE, { testWarnings: tests }, ["t1"]],
      ["the Wenchuan scene, test events too", { kind: "wenchuan" }, { testWarnings: tests }, []],
      ["a HYP replay", { kind: "hyp-replay" }, {}, []],
      ["a map simulation", { kind: "map-simulation" }, {}, []],
    ];
    for (const [name, mode, given, ids] of table) {
      const said = spokenWarnings({ ...base, mode, now: ISSUED, selfSensing: [sensed], ...given });
      expect(said.map((record) => record.sourceEventId), name).toEqual(ids);
    }
  });

  it("follows the mode's priority", () => {
    const tests = [test("t1", 5), { ...test("t2", 6), issuedAt: "2024-12-15T00:00:20Z" }];
    const table: [string, PageMode, Partial<Parameters<typeof spokenWarning>[0]>, string | null, boolean | null][] = [
      ["a replay's newest warning", REPLAY, { replayWarnings: [replayed] }, "replayed", false],
      ["a simulated replay says tests", SIMULATED_REPLAY, { replayWarnings: [replayed] }, "replayed", true],
      ["nothing in a HYP replay", { kind: "hyp-replay" }, { testWarnings: tests }, null, null],
      ["the newest test event, as a test", LIVE_MODE, { testWarnings: tests }, "t2", true],
      ["nothing in a map simulation without tests", { kind: "map-simulation" }, {}, null, null],
      ["nothing in the Wenchuan scene", { kind: "wenchuan" }, {}, null, null],
    ];
    for (const [name, mode, given, id, isTest] of table) {
      const said = spokenWarning({ ...base, mode, now: ISSUED, ...given });
      expect([said?.sourceEventId ?? null, said ? said.isTest : null], name).toEqual([id, isTest]);
    }
  });
});

describe("the time card", () => {
  const clocks = { now: 1000, replayNow: 2000, simulationNow: 3000, frozenAt: null, hypReplayNow: 5000 };

  it("presents the clock of the mode", () => {
    expect(presentationTimeOf(REPLAY, clocks)).toBe(2000);
    expect(presentationTimeOf({ kind: "map-simulation" }, clocks)).toBe(3000);
    expect(presentationTimeOf({ kind: "hyp-replay" }, clocks)).toBe(5000);
    expect(presentationTimeOf({ kind: "hyp-replay" }, { ...clocks, frozenAt: 4000 })).toBe(4000);
    expect(presentationTimeOf({ kind: "wenchuan" }, clocks)).toBe(5000);
    expect(presentationTimeOf(LIVE_MODE, { ...clocks, frozenAt: 4000 })).toBe(4000);
    expect(presentationTimeOf(LIVE_MODE, clocks)).toBe(1000);
  });

  it("names the mode's status", () => {
    const table: [PageMode, string[], string][] = [
      [REPLAY, [], "replay"],
      [SIMULATED_REPLAY, [], "simulation"],
      [{ kind: "wenchuan" }, [], "pseudo-live"],
      [{ kind: "hyp-replay" }, [], "simulation"],
      [{ kind: "map-simulation" }, [], "simulation"],
      [LIVE_MODE, [], "live"],
      [LIVE_MODE, ["EEW · 连接中"], "interrupted"],
    ];
    for (const [mode, details, status] of table) expect(pageTimeStatus(mode, details), mode.kind).toBe(status);
  });

  const texts = {
    simulationHelp: "help",
    wenchuanLines: ["w1", "w2"],
    hypReplayNote: "hyp",
    eewTrouble: "eew-trouble",
    catalogueTrouble: "catalogue-trouble",
    initializing: "init",
    ownStationIssue: "own",
  };
  const input = (overrides: Partial<PageDetailsInput>): PageDetailsInput => ({
    mode: LIVE_MODE,
    texts,
    replayNote: "note",
    replayStorageIssue: null,
    hubLines: ["地震目录 · 连接中", "EEW · 连接中"],
    mapSourceError: "source",
    stationLines: ["station"],
    previewEewTrouble: true,
    previewCatalogueTrouble: true,
    mapReady: false,
    mapError: "map",
    ownStationIssue: true,
    ...overrides,
  });

  it("lists the details in order for each mode", () => {
    expect(pageTimeDetails(input({}))).toEqual(["地震目录 · 连接中", "EEW · 连接中", "source", "station", "eew-trouble", "catalogue-trouble", "init", "map", "own"]);
    expect(pageTimeDetails(input({ mapReady: true, mapError: null, previewEewTrouble: false, previewCatalogueTrouble: false, ownStationIssue: false, hubLines: [], mapSourceError: null, stationLines: [] }))).toEqual([]);
    expect(pageTimeDetails(input({ mode: REPLAY, replayStorageIssue: "storage" }))).toEqual(["note", "storage"]);
    expect(pageTimeDetails(input({ mode: SIMULATED_REPLAY }))).toEqual(["help", "note"]);
    expect(pageTimeDetails(input({ mode: { kind: "wenchuan" } }))).toEqual(["w1", "w2"]);
    expect(pageTimeDetails(input({ mode: { kind: "hyp-replay" } }))).toEqual(["help", "hyp"]);
    expect(pageTimeDetails(input({ mode: { kind: "map-simulation" } }))[0]).toBe("help");
  });
});

describe("the largest station value", () => {
  const networks = new Set(["K-NET", "TREM", "S_net"]);

  it("reads the enabled networks without S-net, and the own station", () => {
    const stations = [
      { network: "K-NET", value: 2.1 },
      { network: "S_net", value: 6.5 },
      { network: "P-Alert", value: 5.0 },
      { network: "TREM", value: null },
      { network: "TREM", value: Number.NaN },
    ];
    expect(largestStationValue(stations, networks, null)).toBe(2.1);
    expect(largestStationValue(stations, networks, 3.4)).toBe(3.4);
    expect(largestStationValue([], networks, null)).toBeNull();
  });
});
