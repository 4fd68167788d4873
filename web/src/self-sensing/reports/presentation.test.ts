import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { committedCoefficients, estimate, evidence, hypEvent, station, destination } from "@/seismic/hypocentre/testing/fixtures";
import type { HypEvent } from "@/seismic/hypocentre/records";
import { reportArrival, reportWaveEvent } from "./presentation";
// Imported whole before the tests run: the page's stores behind it take a while to load on a busy machine.
import { installSelfSensingReports, pageSelfSensingReports, type EngineEventsListener } from "../../pages/main/self-sensing-reports";
import { hiddenBehindLocalReport } from "./local-cloud-hiding";
import type { HypReport } from "./report-types";
import { isReportVisible } from "./visibility";

const cues = vi.hoisted(() => [] as string[]);
vi.mock("@/eew/eew-cue-player", () => ({ playEewCue: async (cue: string) => void cues.push(cue) }));

const T0 = Date.parse("2026-12-15T04:00:00.000Z");
const ORIGIN = T0 - 12_000;
const coefficients = committedCoefficients();
const SENDAI = { latitude: 38.268, longitude: 140.872 };

function automatic(depthKm = 30): HypEvent {
  const stations = [0, 90, 180, 270].map((bearing, index) => {
    const at = destination(38.3, 142.4, bearing, 0.5);
    return station(`nied:S${index}`, at.latitude, at.longitude);
  });
  const event = hypEvent("hyp:live:1:1", stations.map((s, index) => evidence(s, ORIGIN + 8_000 + index * 500)), estimate(38.3, 142.4, depthKm, ORIGIN, T0));
  event.magnitude = 6;
  return event;
}

function published(): HypEvent {
  return {
    ...automatic(),
    id: "quorvel-self:a",
    status: "tracking",
    hypEstimate: null,
    latitude: 38.3,
    longitude: 142.4,
    depthKm: 40,
    calculationDepthKm: 40,
    originAt: ORIGIN,
    publishedLocation: { provenance: "quorvel-cloud", epicenter: "宫城县冲", expiresAt: T0 + 60_000, maximumIntensity: 4, intensityScale: "jma", isFinal: false, qualityGrade: "A" },
  };
}

const report = (event: HypEvent, extra: Partial<HypReport> = {}): HypReport => ({ event, reportNumber: 1, reportedAt: T0, cue: "hyp-new", ...extra });

describe("report presentation", () => {
  it.each([
    { name: "an automatic estimate", event: automatic(), model: "srev-jma2001", depthKm: 30, duration: 120 },
    { name: "a shallow estimate computed at 10 km", event: automatic(4), model: "srev-jma2001", depthKm: 10, duration: 120 },
    { name: "a published location", event: published(), model: "iasp91", depthKm: 40, duration: 3_600 },
  ])("wave event of $name: $model at $depthKm km", ({ event, model, depthKm, duration }) => {
    const wave = reportWaveEvent(report(event), null, false)!;
    expect([wave.travelTimeModel, wave.depthKm, wave.observationDurationSeconds, wave.lifecycleManaged, wave.originAt]).toEqual([
      model,
      depthKm,
      duration,
      true,
      new Date(ORIGIN).toISOString(),
    ]);
  });

  it("has no wave event for a withdrawal", () => {
    const event = { ...automatic(), status: "retracted" as const };
    expect(reportWaveEvent(report(event), null, false)).toBeNull();
  });

  it("lengthens an automatic estimate's observation by its last evidence", () => {
    const event = { ...automatic(), hypLastEvidenceAt: ORIGIN + 200_000 };
    expect(reportWaveEvent(report(event), null, false)!.observationDurationSeconds).toBe(215);
  });

  it.each([
    { name: "Sendai", target: SENDAI, arrives: true },
    { name: "a place beyond 3,000 km", target: { latitude: 10, longitude: 100 }, arrives: false },
    { name: "no place", target: null, arrives: false },
  ])("arrival of an automatic estimate at $name: $arrives", ({ target, arrives }) => {
    const arrival = reportArrival(report(automatic()), target, "jma", { coefficients, iasp91: null }, null);
    if (!arrives) return expect(arrival).toBeNull();
    expect([arrival!.model, arrival!.extrapolated, arrival!.intensity]).toEqual(["global", true, null]);
    expect(arrival!.pArrivalAt).toBeGreaterThan(ORIGIN);
    expect(arrival!.sArrivalAt).toBeGreaterThan(arrival!.pArrivalAt);
  });

  it.each([
    { name: "an estimate 2 s before its report", event: automatic(), at: T0 - 2_000, visible: true },
    { name: "an estimate 2.5 s before its report", event: automatic(), at: T0 - 2_500, visible: false },
    { name: "an estimate an hour on", event: automatic(), at: T0 + 3_000_000, visible: true },
    { name: "a final estimate 5 s on", event: { ...automatic(), status: "finalized" as const }, at: T0 + 5_000, visible: true },
    { name: "a final estimate 6 s on", event: { ...automatic(), status: "finalized" as const }, at: T0 + 6_000, visible: false },
    { name: "a superseded estimate", event: { ...automatic(), supersededBy: "official:x" }, at: T0, visible: false },
    { name: "a published location past expiry", event: published(), at: T0 + 60_000, visible: false },
    { name: "an unlocated withdrawal 29 s after showing", event: { ...automatic(), hypEstimate: null, status: "retracted" as const }, at: T0 + 27_000, visible: true },
    { name: "an unlocated withdrawal 31 s after showing", event: { ...automatic(), hypEstimate: null, status: "retracted" as const }, at: T0 + 29_000, visible: false },
  ])("visibility of $name: $visible", ({ event, at, visible }) => {
    expect(isReportVisible(report(event), at)).toBe(visible);
  });

  it("keeps a report with a local display time until then", () => {
    const shown = report(automatic(), { localDisplayUntil: T0 + 10_000 });
    expect([isReportVisible(shown, T0 + 10_000), isReportVisible(shown, T0 + 10_001)]).toEqual([true, false]);
  });
});

describe("installSelfSensingReports", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    cues.length = 0;
  });
  afterEach(() => vi.useRealTimers());

  it("publishes every frame of the source, lets the cloud client ask, and empties the books on uninstall", () => {
    const source = { listener: null as EngineEventsListener | null, unsubscribed: false };
    const uninstall = installSelfSensingReports({
      onEngineEvents(next) {
        source.listener = next;
        return () => void (source.unsubscribed = true);
      },
    });
    const listener = source.listener!;
    listener("live", [automatic()], { now: T0 });
    listener("replay", [{ ...automatic(), id: "hyp:replay:1:1", mode: "replay" }], { now: T0, audioAllowed: false });
    const reports = pageSelfSensingReports();
    expect([reports.reports("live").length, reports.reports("replay").length]).toEqual([1, 1]);
    expect(cues).toEqual(["hyp-new"]);
    expect(hiddenBehindLocalReport("quorvel-self:none")).toBe(false);
    uninstall();
    expect([source.unsubscribed, reports.reports("live").length, reports.reports("replay").length]).toEqual([true, 0, 0]);
  });
});
