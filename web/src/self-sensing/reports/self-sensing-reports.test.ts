import { describe, expect, it } from "vitest";
import type { HypEvent, HypMode } from "@/seismic/hypocentre/records";
import { destination, estimate, evidence, hypEvent, station } from "@/seismic/hypocentre/testing/fixtures";
import type { EvidenceBundle } from "@/seismic/hypocentre/records";
import type { CloudLikeReport } from "./cloud-merge";
import { reportCardModel } from "./presentation";
import { SelfSensingReports } from "./self-sensing-reports";
import type { HypReport, ReportCue } from "./report-types";

const T0 = Date.parse("2026-12-15T04:00:00.000Z");
const ORIGIN = T0 - 12_000;
const LAT = 38.3;
const LON = 142.4;
const PLACE = "宫城县近海";
const KM_PER_DEGREE = 111.19492664455873;

// Five NIED stations around the epicentre with onsets on whole seconds.
const STATIONS = [0, 72, 144, 216, 288].map((bearing, index) => {
  const at = destination(LAT, LON, bearing, 0.6);
  return station(`nied:MYG00${index}`, at.latitude, at.longitude);
});
const ONSETS = STATIONS.map((_, index) => ORIGIN + 6_000 + index * 1_000);

interface Located {
  id?: string;
  revision?: number;
  northKm?: number;
  depthKm?: number;
  magnitude?: number | null;
  calculatedAt?: number;
  firstLocatedAt?: number;
  status?: HypEvent["status"];
  supersededBy?: string | null;
  mode?: HypMode;
}

// An engine event located `northKm` north of the reference epicentre.
function located(options: Located = {}): HypEvent {
  const calculatedAt = options.calculatedAt ?? T0;
  const solution = { ...estimate(LAT + (options.northKm ?? 0) / KM_PER_DEGREE, LON, options.depthKm ?? 20, ORIGIN, calculatedAt), stationCount: STATIONS.length };
  const items = STATIONS.map((s, index) => evidence(s, ONSETS[index]!));
  const event = hypEvent(options.id ?? "hyp:live:1:1", items, solution, options.mode ?? "live");
  event.revision = options.revision ?? 1;
  event.updatedAt = calculatedAt;
  event.hypFirstLocatedAt = options.firstLocatedAt ?? T0;
  event.status = options.status ?? "candidate";
  event.supersededBy = options.supersededBy ?? null;
  const magnitude = options.magnitude === undefined ? 6 : options.magnitude;
  event.magnitude = magnitude;
  if (magnitude !== null) {
    event.magnitudeType = "Mw · PGA 经验估算";
    event.magnitudeStationCount = 5;
    event.magnitudeUncertainty = 0.3;
  }
  return event;
}

interface MoveCase {
  name: string;
  northKm?: number;
  depthKm?: number;
  magnitude?: number;
  after: number;
  firstLocatedAgo?: number;
  reported: boolean;
}

interface CloudCase {
  name: string;
  supersededBy?: string;
  provenance?: string;
  originShiftMs?: number;
  shown: string[];
}

function harness(options: { replayRunning?: boolean; cloud?: CloudLikeReport[] } = {}) {
  const log: string[] = [];
  const state = { replayRunning: options.replayRunning ?? false, cloud: options.cloud ?? [] };
  const reports = new SelfSensingReports({
    playCue: (cue) => log.push(`cue ${cue}`),
    notify: (body, notice) => log.push(`notify ${JSON.stringify(body)} ${JSON.stringify(notice)}`),
    raiseAttention: (label) => log.push(`attention ${label}`),
    reveal: () => log.push("reveal"),
    earthquakeReplayRunning: () => state.replayRunning,
    cloudReports: () => state.cloud,
    coefficients: () => null,
    directPs: () => null,
    placeName: () => PLACE,
  });
  const publish = (mode: HypMode, events: HypEvent[], now: number, options: { forceAllCues?: boolean; audioAllowed?: boolean } = {}) =>
    reports.publish(mode, events, now, options).map((report) => `${report.reportNumber} ${report.cue} ${report.event.status}`);
  return { reports, log, state, publish };
}

describe("Reports", () => {
  it("announces the first located report of an M 6.0 event once, with its cue, notice, attention and reveal", () => {
    const h = harness();
    expect(h.publish("live", [located()], T0)).toEqual(["1 hyp-new candidate"]);
    expect(h.log).toEqual([
      "attention 有新的雀维自感测",
      "cue hyp-new",
      `notify "【雀维自感测】 · 第 1 报\\n${PLACE} · 震级6.0" {"source":"hyp","eventId":"hyp:live:1:1","revision":1,"issuedAt":${T0},"status":"update","isTest":false,"expiresAt":null}`,
      "reveal",
    ]);
    // The same revision again is not a new report.
    expect(h.publish("live", [located()], T0 + 1_000)).toEqual([]);
  });

  it.each<MoveCase>([
    { name: "a 25 km move 900 ms after the last report", northKm: 25, after: 900, reported: true },
    { name: "a 5 km move 900 ms after the last report", northKm: 5, after: 900, reported: false },
    { name: "a 5 km move 1,100 ms after the last report", northKm: 5, after: 1_100, reported: true },
    { name: "a 25 km move 700 ms after the last report", northKm: 25, after: 700, reported: false },
    { name: "a 1 km move with equal grade, magnitude and count", northKm: 1, after: 1_100, reported: false },
    { name: "a 5 km move 12 s after first location, 1,400 ms after the report", northKm: 5, after: 1_400, firstLocatedAgo: 12_000, reported: false },
    { name: "a 5 km move 12 s after first location, 1,500 ms after the report", northKm: 5, after: 1_500, firstLocatedAgo: 12_000, reported: true },
    { name: "a 20 km deeper solution 900 ms after the report", depthKm: 40, after: 900, reported: true },
    { name: "a magnitude 0.1 higher 1,000 ms after the report", magnitude: 6.1, after: 1_000, reported: true },
  ])("$name: reported $reported", ({ northKm, depthKm, magnitude, after, firstLocatedAgo, reported }) => {
    const h = harness();
    const firstLocatedAt = T0 - (firstLocatedAgo ?? 0);
    h.publish("live", [located({ firstLocatedAt })], T0);
    const next = located({ revision: 2, northKm, depthKm, magnitude, calculatedAt: T0 + after, firstLocatedAt });
    expect(h.publish("live", [next], T0 + after)).toEqual(reported ? ["2 eew-update candidate"] : []);
    // An update is not a sounding cue for self-sensing.
    expect(h.log.filter((line) => line.startsWith("cue"))).toEqual(["cue hyp-new"]);
  });

  it("reports a held-back move once the interval has passed, with the window's selection", () => {
    const h = harness();
    h.publish("live", [located()], T0);
    const moved = located({ revision: 2, northKm: 5, calculatedAt: T0 + 600 });
    expect(h.publish("live", [moved], T0 + 600)).toEqual([]);
    expect(h.publish("live", [moved], T0 + 1_000)).toEqual(["2 eew-update candidate"]);
    const report = h.reports.reports("live")[0]!;
    expect(JSON.stringify(report.hypSelection)).toBe(`{"windowStartedAt":${T0},"selectedAt":${T0 + 600},"candidateCount":1}`);
  });

  it("takes a later, lower-ranked solution into the window when the best one rests on an onset it dropped", () => {
    const h = harness();
    h.publish("live", [located()], T0);
    h.publish("live", [located({ revision: 2, northKm: 5, calculatedAt: T0 + 300 })], T0 + 300);
    const fewer = located({ revision: 3, northKm: 8, calculatedAt: T0 + 600 });
    fewer.evidence = fewer.evidence.slice(0, 4);
    fewer.stationCount = 4;
    h.publish("live", [fewer], T0 + 600);
    expect(h.publish("live", [fewer], T0 + 1_000)).toEqual(["2 eew-update candidate"]);
    const report = h.reports.reports("live")[0]!;
    expect([((report.event.hypEstimate!.latitude - LAT) * KM_PER_DEGREE).toFixed(1), report.hypSelection?.candidateCount]).toEqual(["8.0", 2]);
  });

  it("keeps the previous magnitude when the new solution lost it", () => {
    const h = harness();
    h.publish("live", [located()], T0);
    expect(h.publish("live", [located({ revision: 2, northKm: 10, magnitude: null, calculatedAt: T0 + 1_200 })], T0 + 1_200)).toEqual(["2 eew-update candidate"]);
    const event = h.reports.reports("live")[0]!.event;
    expect([event.magnitude, event.magnitudeRetained]).toEqual([6, true]);
  });

  it("withdraws a local event merged into another one with eew-cancel", () => {
    const h = harness();
    h.publish("live", [located()], T0);
    const merged = located({ revision: 3, status: "finalized", supersededBy: "hyp:live:1:2", calculatedAt: T0 + 2_000 });
    expect(h.publish("live", [merged], T0 + 2_000)).toEqual(["2 eew-cancel retracted"]);
    expect(h.log.at(-2)).toBe(
      `notify "【雀维自感测】 · 已撤回\\n${PLACE} · 震级6.0" {"source":"hyp","eventId":"hyp:live:1:1","revision":2,"issuedAt":${T0 + 2_000},"status":"cancel","isTest":false,"expiresAt":null}`,
    );
    expect(h.log.filter((line) => line.startsWith("cue"))).toEqual(["cue hyp-new"]);
    expect(h.reports.reports("live")).toEqual([]);
    // The merged event is remembered: it never comes back.
    expect(h.publish("live", [located({ revision: 4, status: "finalized", supersededBy: "hyp:live:1:2" })], T0 + 3_000)).toEqual([]);
  });

  it("finalises a stored report whose event went quiet, with the final cue and notice", () => {
    const h = harness();
    h.publish("live", [located()], T0);
    const quiet = located({ calculatedAt: T0 });
    quiet.hypActivity = { state: "quiet", activeStations: 0, freshStations: 5, requiredStations: 2 };
    quiet.hypQuietSince = T0 + 1_000;
    quiet.hypLastObservationAt = T0 + 17_000;
    // The frame that brings the quiet activity only refreshes the stored report.
    expect(h.publish("live", [quiet], T0 + 17_500)).toEqual([]);
    expect(h.publish("live", [quiet], T0 + 18_000)).toEqual(["2 eew-final finalized"]);
    expect(h.log.slice(-3)).toEqual([
      "cue eew-final",
      `notify "【雀维自感测】 · 最终报\\n${PLACE} · 震级6.0" {"source":"hyp","eventId":"hyp:live:1:1","revision":2,"issuedAt":${T0 + 18_000},"status":"final","isTest":false,"expiresAt":null}`,
      "reveal",
    ]);
    expect(h.publish("live", [quiet], T0 + 19_000)).toEqual([]);
  });

  it("finalises a report whose event stopped coming after a 30 s data gap", () => {
    const h = harness();
    h.publish("live", [located()], T0);
    expect(h.publish("live", [], T0 + 30_000)).toEqual([]);
    expect(h.publish("live", [], T0 + 30_001)).toEqual(["2 eew-final finalized"]);
    const event = h.reports.reports("live")[0]!.event;
    expect(JSON.stringify([event.hypTimedOut, event.hypCompletion, event.hypActivity])).toBe(
      `[true,{"reason":"data-gap","observedAt":${T0 + 30_001},"activeStations":0,"freshStations":0,"requiredStations":0},{"state":"data-gap","activeStations":0,"freshStations":0,"requiredStations":0}]`,
    );
  });

  it("does not finalise a quiet report while the engine's event no longer completes", () => {
    const h = harness();
    h.publish("live", [located()], T0);
    const quiet = located();
    Object.assign(quiet, { hypActivity: { state: "quiet", activeStations: 0, freshStations: 5, requiredStations: 2 }, hypQuietSince: T0 + 1_000, hypLastObservationAt: T0 + 17_000 });
    h.publish("live", [quiet], T0 + 17_500);
    const active = located({ revision: 1 });
    Object.assign(active, { hypActivity: { state: "active", activeStations: 3, freshStations: 5, requiredStations: 2 }, hypLastObservationAt: T0 + 17_900, hypLastEvidenceAt: T0 + 17_900 });
    expect(h.publish("live", [active], T0 + 18_000)).toEqual([]);
  });

  it.each([
    { name: "an event 121 s old", updatedAgo: 121_000, reported: false },
    { name: "an event 3 s in the future", updatedAgo: -3_000, reported: false },
    { name: "an event 119 s old", updatedAgo: 119_000, reported: true },
  ])("first reports: $name is reported $reported", ({ updatedAgo, reported }) => {
    const h = harness();
    const event = located({ calculatedAt: T0 - updatedAgo });
    expect(h.publish("live", [event], T0).length).toBe(reported ? 1 : 0);
  });

  it("skips unlocated, retracted and finalized events without a report", () => {
    const h = harness();
    const unlocated = { ...located(), hypEstimate: null };
    const retracted = located({ id: "b", status: "retracted" });
    const finalized = located({ id: "c", status: "finalized" });
    expect(h.publish("live", [unlocated, retracted, finalized], T0)).toEqual([]);
    expect(h.log).toEqual([]);
  });

  it.each([
    { name: "an earthquake replay plays", mode: "live" as const, replayRunning: true, audioAllowed: true, expected: [] as string[] },
    { name: "replay audio is not allowed", mode: "replay" as const, replayRunning: false, audioAllowed: false, expected: [] as string[] },
    { name: "a replay with audio", mode: "replay" as const, replayRunning: false, audioAllowed: true, expected: ["cue hyp-new"] },
  ])("stays silent while $name, but keeps the list", ({ mode, replayRunning, audioAllowed, expected }) => {
    const h = harness({ replayRunning });
    h.publish(mode, [located({ mode: "replay", id: "hyp:replay:1:1" })], T0, { audioAllowed });
    expect(h.log).toEqual(expected);
    expect(h.reports.reports(mode).length).toBe(1);
  });

  it.each([
    { cues: ["eew-update", "eew-final", "hyp-new"], forceAllCues: false, played: "hyp-new" },
    { cues: ["eew-update", "eew-cancel"], forceAllCues: false, played: null },
    { cues: ["eew-update", "eew-cancel", "eew-final"], forceAllCues: true, played: "eew-cancel" },
    { cues: ["eew-update"], forceAllCues: true, played: "eew-update" },
  ] as Array<{ cues: ReportCue[]; forceAllCues: boolean; played: ReportCue | null }>)("plays one cue of $cues (force $forceAllCues): $played", ({ cues, forceAllCues, played }) => {
    const h = harness();
    // Events reported once, then each brought to the state that gives its cue.
    const events = cues.map((_, index) => located({ id: `e${index}` }));
    h.publish("live", events, T0);
    h.log.length = 0;
    const next = cues.map((cue, index) => {
      if (cue === "hyp-new") return located({ id: `n${index}`, calculatedAt: T0 + 3_000 });
      if (cue === "eew-cancel") return located({ id: `e${index}`, revision: 5, status: "finalized", supersededBy: "hyp:live:9:9" });
      if (cue === "eew-final") return located({ id: `e${index}`, revision: 5, status: "finalized" });
      return located({ id: `e${index}`, revision: 5, northKm: 30, calculatedAt: T0 + 3_000 });
    });
    h.publish("live", next, T0 + 3_000, { forceAllCues });
    expect(h.log.filter((line) => line.startsWith("cue"))).toEqual(played ? [`cue ${played}`] : []);
  });

  it("does not announce a first report with a cloud twin and hides the cloud event", () => {
    const cloud = cloudTwin(T0);
    const h = harness({ cloud: [cloud] });
    expect(h.publish("live", [located()], T0)).toEqual([]);
    expect(h.log).toEqual([]);
    expect(h.reports.shownLive(T0).map((report) => report.event.id)).toEqual(["hyp:live:1:1"]);
    expect(h.reports.hidesCloudEvent(cloud.event.id, T0)).toBe(true);
    // A later update of the paired local event is announced again.
    expect(h.publish("live", [located({ revision: 2, northKm: 30, calculatedAt: T0 + 1_000 })], T0 + 1_000)).toEqual(["2 eew-update candidate"]);
  });

  it.each([
    { name: "live, self-sensing on", replay: false, enabled: true, cards: ["hyp:live:1:1|估算|1"] },
    { name: "live, self-sensing off", replay: false, enabled: false, cards: ["quorvel-self:a|感测|2"] },
    { name: "replay", replay: true, enabled: true, cards: ["hyp:replay:1:1|估算|1"] },
  ])("the map's view, $name: $cards", ({ replay, enabled, cards }) => {
    const h = harness({ cloud: [cloudTwin(T0)] });
    h.publish("live", [located()], T0);
    h.publish("replay", [located({ id: "hyp:replay:1:1", mode: "replay" })], T0, { audioAllowed: false });
    const view = h.reports.view({ presentationTime: T0, replay, enabled, appearance: "standard" });
    expect(view.cards.map((card) => `${card.key}|${card.warning.messageMarker}|${card.warning.revision}`)).toEqual(cards);
    expect(view.reports.map((report) => report.event?.id)).toEqual(cards.map((card) => card.split("|")[0]));
  });

  it.each<CloudCase>([
    { name: "superseded by an official warning", supersededBy: "official:jma:日本气象厅:1", shown: [] },
    { name: "with a manual provenance", provenance: "manual-cloud", shown: ["hyp:live:1:1", "quorvel-self:a"] },
    { name: "30 s apart in origin", originShiftMs: 30_000, shown: ["hyp:live:1:1", "quorvel-self:a"] },
  ])("keeps the local event beside a cloud event $name", ({ supersededBy, provenance, originShiftMs, shown }) => {
    const cloud = cloudTwin(T0, { supersededBy, provenance, originShiftMs });
    const h = harness({ cloud: [cloud] });
    h.publish("live", [located()], T0);
    expect(h.reports.shownLive(T0).map((report) => report.event.id)).toEqual(shown);
  });

  it.each([
    { name: "an automatic estimate", change: (_: HypReport) => undefined, marker: "估算", variant: "sensor", epicenter: "震源区域" },
    { name: "a withdrawal", change: (r: HypReport) => void (r.event.status = "retracted"), marker: "取消", variant: "cancel", epicenter: "震源区域" },
    {
      name: "a fully defined solution",
      change: (r: HypReport) => {
        Object.assign(r.event, { status: "finalized", definingStationCount: 8, latitude: -38.25, longitude: -142.5, originAt: ORIGIN, depthKm: 30 });
        r.event.hypEstimate = null;
      },
      marker: "感测",
      variant: "sensor",
      epicenter: "38.25°S 142.50°W",
    },
  ])("card of $name: marker $marker", ({ change, marker, variant, epicenter }) => {
    const report: HypReport = { event: located(), reportNumber: 3, reportedAt: T0, cue: "eew-update" };
    change(report);
    const card = reportCardModel(report, null, null);
    expect([card.messageMarker, card.cardVariant, card.epicenter, card.revision, card.sourceSummary]).toEqual([marker, variant, epicenter, 3, "雀维自感测"]);
  });
});

// A cloud self-detected event resting on the same station onsets as the local one.
function cloudTwin(now: number, options: { supersededBy?: string; provenance?: string; originShiftMs?: number } = {}): CloudLikeReport {
  const id = "quorvel-self:a";
  const origin = ORIGIN + (options.originShiftMs ?? 0);
  const sites = STATIONS.map((s, index) => ({ physicalId: s.physicalId, latitude: s.latitude, longitude: s.longitude, observedAt: ONSETS[index]!, uncertaintySeconds: 6 }));
  const bundle: EvidenceBundle = {
    schemaVersion: 1,
    eventId: id,
    revision: 2,
    generatedAt: now,
    totalPhysicalStations: sites.length,
    complete: true,
    sites,
  };
  const event: HypEvent = {
    ...located({ id, revision: 2 }),
    status: "tracking",
    hypEstimate: null,
    evidence: [],
    latitude: LAT + 0.05,
    longitude: LON,
    depthKm: 20,
    calculationDepthKm: 20,
    originAt: origin,
    supersededBy: options.supersededBy ?? null,
    presentationEvidence: bundle,
    publishedLocation: {
      provenance: options.provenance ?? "quorvel-cloud",
      epicenter: "宫城县冲",
      expiresAt: now + 60_000,
      maximumIntensity: 4,
      intensityScale: "jma",
      isFinal: false,
      qualityGrade: "B",
    },
  };
  return { event, reportNumber: 2, reportedAt: now - 500 };
}
