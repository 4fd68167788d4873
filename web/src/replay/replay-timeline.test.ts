import { describe, expect, it } from "vitest";
import type { StationFeature } from "@/map/station-lists";
import type { EewDisplayContext } from "@/eew/eew-display";
import { DEFAULT_ARRIVAL_THRESHOLDS } from "@/seismic/eew-intensity-estimate";
import type { ReplayFrame } from "./qwr-replay";
import { buildReplayTimeline, NO_INTENSITY, StationsAtT, warningsAt } from "./replay-timeline";

const T0 = Date.UTC(2026, 11, 15, 8, 0, 0);
const iso = (ms: number) => new Date(ms).toISOString();
const CONTEXT: EewDisplayContext = { location: null, scale: "jma", thresholds: DEFAULT_ARRIVAL_THRESHOLDS };

function warningFrame(at: number, revision: number, extra: Record<string, unknown> = {}): ReplayFrame {
  return {
    kind: "warning",
    at,
    warning: {
      source: { id: "wolfx-jma-eew" },
      rawSourceLabel: "JMA",
      sourceEventId: "E1",
      revision,
      messageType: "update",
      isFinal: false,
      isTest: false,
      originAt: iso(T0),
      issuedAt: iso(at),
      receivedAt: iso(at),
      latitude: 35,
      longitude: 140,
      magnitude: 5,
      depthKm: 10,
      intensityScale: "jma",
      maximumIntensity: "3",
      severity: "moderate",
      ...extra,
    },
  };
}

function stationFrame(at: number, id: string, values: Record<string, unknown>): ReplayFrame {
  const feature: StationFeature = {
    type: "Feature",
    id,
    geometry: { type: "Point", coordinates: [140, 35] },
    properties: { id, hazard: "station", kind: "intensity-station", stationNetwork: "K-NET", updatedAt: iso(at), ...values },
  };
  return { kind: "stations", at, features: [feature] };
}

const revisions = (frames: ReplayFrame[], t: number, context: EewDisplayContext | null = null) =>
  warningsAt(buildReplayTimeline(frames), t, context).map((warning) => `${String(warning.revision)}:${String(warning.messageType)}`);

describe("warnings at t", () => {
  it.each([
    ["a lower revision delivered later is passed over", [warningFrame(T0 + 1_000, 2), warningFrame(T0 + 2_000, 1)], T0 + 3_000, ["2:update"]],
    ["a normal message after a cancellation is passed over", [warningFrame(T0 + 1_000, 2, { messageType: "cancel" }), warningFrame(T0 + 2_000, 3)], T0 + 3_000, ["2:cancel"]],
    ["a non-final message after a final one is passed over", [warningFrame(T0 + 1_000, 2, { isFinal: true }), warningFrame(T0 + 2_000, 3)], T0 + 3_000, ["2:update"]],
    ["before its first entry an event shows nothing", [warningFrame(T0 + 1_000, 1)], T0 + 999, []],
    ["an entry counts from its issue time when that is later", [warningFrame(T0 + 1_000, 1), warningFrame(T0 + 2_000, 2, { issuedAt: iso(T0 + 5_000) })], T0 + 4_000, ["1:update"]],
    ["two events show side by side", [warningFrame(T0 + 1_000, 1), warningFrame(T0 + 1_000, 1, { sourceEventId: "E2" })], T0 + 2_000, ["1:update", "1:update"]],
  ])("%s", (_name, frames, t, expected) => {
    expect(revisions(frames, t)).toEqual(expected);
  });

  it("a cancellation shows for 10,000 ms after its receipt; an expiry never shows", () => {
    const cancelled = [warningFrame(T0 + 1_000, 1), warningFrame(T0 + 4_000, 2, { messageType: "cancel" })];
    expect(revisions(cancelled, T0 + 4_000 + 9_999, CONTEXT)).toEqual(["2:cancel"]);
    expect(revisions(cancelled, T0 + 4_000 + 10_000, CONTEXT)).toEqual([]);
    const expired = [warningFrame(T0 + 1_000, 1), warningFrame(T0 + 4_000, 2, { messageType: "expire" })];
    expect(revisions(expired, T0 + 5_000, CONTEXT)).toEqual([]);
    expect(revisions(expired, T0 + 5_000)).toEqual([]);
  });

  it("with the display life a warning waits for its origin", () => {
    const early = [warningFrame(T0 + 1_000, 1, { originAt: iso(T0 + 3_000) })];
    expect(revisions(early, T0 + 2_000, CONTEXT)).toEqual([]);
    expect(revisions(early, T0 + 3_000, CONTEXT)).toEqual(["1:update"]);
  });
});

describe("stations at t", () => {
  const shown = (frames: ReplayFrame[], t: number) =>
    new StationsAtT(buildReplayTimeline(frames)).at(t).map((feature) => {
      const p = feature.properties;
      return `${feature.id} ${String(p.intensity)} ${String(p.pgaGal ?? "-")} ${p.stationColor ? "coloured" : "plain"}`;
    });

  it.each([
    ["K-NET within 30 s", "K-NET", "intensity-station", 30_000, "A 2.1 5.5 coloured"],
    ["K-NET past 30 s", "K-NET", "intensity-station", 30_001, null],
    ["S-net within 180 s", "S_net", "snet-station", 180_000, "A 2.1 5.5 coloured"],
    ["S-net past 180 s", "S_net", "snet-station", 180_001, null],
    ["KMA within 60 s", "KMA_PEWS", "kma-pews-station", 60_000, "A 2.1 5.5 coloured"],
    ["KMA past 60 s", "KMA_PEWS", "kma-pews-station", 60_001, null],
  ])("%s", (_name, network, kind, after, expected) => {
    const frames = [stationFrame(T0, "A", { stationNetwork: network, kind, intensity: "2.1", pgaGal: 5.5, stationColor: "#f00" })];
    expect(shown(frames, T0 + after)).toEqual(expected ? [expected] : []);
  });

  it("a stale intensity shows --- without colours while a fresher PGA stays; an estimated PGA follows the intensity", () => {
    const frames = [
      stationFrame(T0, "A", { intensity: "2.1", stationColor: "#f00", pgaGal: 5.5, pgaUpdatedAt: iso(T0 + 20_000) }),
      stationFrame(T0, "B", { intensity: "2.1", pgaGal: 5.5, pgaEstimated: true, pgaUpdatedAt: iso(T0 + 20_000) }),
    ];
    expect(shown(frames, T0 + 40_000)).toEqual([`A ${NO_INTENSITY} 5.5 plain`]);
  });

  it("removals and Wolfx stations outside reactions are not shown; an update time after the frame counts from then", () => {
    const removal: ReplayFrame = { kind: "stations", at: T0 + 1_000, features: [], removedStationIds: ["A"] };
    const frames = [
      stationFrame(T0, "A", { intensity: "1" }),
      removal,
      stationFrame(T0, "W", { kind: "wolfx-seis-station", participatesInReaction: false, intensity: "1" }),
      stationFrame(T0, "L", { intensity: "1", updatedAt: iso(T0 + 5_000) }),
    ];
    expect(shown(frames, T0 + 500)).toEqual(["A 1 - plain"]);
    expect(shown(frames, T0 + 2_000)).toEqual([]);
    expect(shown(frames, T0 + 5_000)).toEqual(["L 1 - plain"]);
  });

  it("answers are cached between change points and rebuilt at the next", () => {
    const stations = new StationsAtT(buildReplayTimeline([stationFrame(T0, "A", { intensity: "1" }), stationFrame(T0 + 10_000, "B", { intensity: "2" })]));
    const first = stations.at(T0 + 100);
    expect(stations.at(T0 + 9_999.5)).toBe(first);
    expect(stations.at(T0 + 10_000).map((feature) => feature.id)).toEqual(["A", "B"]);
  });
});
