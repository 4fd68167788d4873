import { beforeAll, describe, expect, it } from "vitest";
import { loadTravelTimeTables } from "../estimate/travel-time-loader";
import type { ReactingStation } from "./detector-core";
import { EventGrouper } from "./event-grouping";
import { createMotionEngine } from "./motion-engine";
import type { ReactionSample, StationWarning } from "./station-frames";
import { DEFAULT_REACTION_THRESHOLDS } from "./station-frames";

const T0 = Date.parse("2027-01-10T03:00:00Z");
const KM = 111.19;
// The travel-time chunk is large; a loaded machine parses it slowly.
const TABLE_LOAD_TIMEOUT_MS = 60_000;

function station(id: string, northKm: number, eastKm: number, extra: Partial<ReactionSample> = {}): ReactionSample {
  const latitude = 35 + northKm / KM;
  return { id, latitude, longitude: 139 + eastKm / (KM * Math.cos((latitude * Math.PI) / 180)), intensity: -1, observedAt: T0, network: "wolfx", ...extra };
}

function scene(): ReactionSample[] {
  const around = Array.from({ length: 7 }, (_, k) => {
    const angle = (k * 2 * Math.PI) / 7;
    const km = 20 + (25 * k) / 6;
    return station(`p${k}`, km * Math.cos(angle), km * Math.sin(angle));
  });
  return [station("target", 0, 0, { detectionProfile: "310" }), ...around];
}

const input = (samples: ReactionSample[], at: number, warnings: StationWarning[] = []) => ({
  enabled: true,
  samples,
  observedAt: at,
  warnings,
  smart: false,
  thresholds: DEFAULT_REACTION_THRESHOLDS,
});

beforeAll(async () => {
  expect(await loadTravelTimeTables()).toBe(true);
}, TABLE_LOAD_TIMEOUT_MS);

describe("motion engine", () => {
  it("makes one detected event of a single fast-rising station", () => {
    const engine = createMotionEngine();
    let events: ReturnType<typeof engine.step> = [];
    for (let second = 0; second <= 10; second += 1) {
      const at = T0 + second * 1000;
      const samples = scene().map((s) => ({ ...s, observedAt: at, intensity: s.id === "target" && second === 10 ? 1.5 : -1 }));
      events = engine.step(input(samples, at));
    }
    expect(events.map((e) => `${e.id} ${e.samples.map((s) => `${s.id}@${s.reactionIntensity}/${s.reactionOnsetAt - T0}`).join(",")}`).join("|")).toBe(
      "event-1:detected:0 target@1.5/10000",
    );
  });

  it("covers stations within the P circle + 70 km of an active EEW and keeps them from reacting", () => {
    const engine = createMotionEngine();
    const warning: StationWarning = { latitude: 35, longitude: 139, depthKm: 10, magnitude: 6, originAt: new Date(T0).toISOString(), isFinal: false };
    const near = station("near", 50, 0, { detectionProfile: "310" });
    const far = station("far", 400, 0);
    const at = T0 + 10_000;
    for (let second = 0; second < 3; second += 1) {
      const events = engine.step(input([{ ...near, intensity: second * 2, observedAt: at + second * 1000 }, { ...far, observedAt: at + second * 1000 }], at + second * 1000, [warning]));
      expect(events).toHaveLength(0);
    }
    expect([...engine.coveredStations()].join(",")).toBe("near");
    engine.step(input([{ ...far, observedAt: at + 3000 }], at + 3000, [{ ...warning, travelTimeModel: "iasp91" }]));
    expect(engine.coveredStations().size).toBe(0);
  });

  it("answers nothing and forgets everything when neither detection nor smart selection is on", () => {
    const engine = createMotionEngine();
    expect(engine.step({ ...input(scene(), T0), enabled: false })).toHaveLength(0);
  });
});

function reacting(id: string, eastKm: number, intensity: number, onsetAt = T0, profile = "320"): ReactingStation {
  return { sample: station(id, 0, eastKm, { intensity }), state: 5, onsetAt, confirmedAt: T0, held: intensity, profile };
}

describe("event grouping", () => {
  const thresholds = DEFAULT_REACTION_THRESHOLDS;
  const describeEvents = (events: ReturnType<EventGrouper["group"]>) => events.map((e) => `${e.id}[${e.samples.map((s) => s.id).join(",")}]`).join(" ");

  it("merges groups into the smaller number and the higher level; levels never drop", () => {
    const grouper = new EventGrouper();
    const west = [reacting("a1", 0, 0), reacting("a2", 10, 0)];
    const east = [reacting("b1", 200, 5), reacting("b2", 210, 5)];
    expect(describeEvents(grouper.group([...west, ...east], T0, thresholds))).toBe("event-1:weak:0[a1,a2] event-2:strong:0[b1,b2]");
    const bridge = [reacting("m1", 70, 0), reacting("m2", 140, 0)];
    expect(describeEvents(grouper.group([...west, ...bridge, ...east], T0 + 1000, thresholds))).toBe("event-1:strong:0[a1,a2,b1,b2,m1,m2]");
    const calm = [...west, ...bridge, ...east].map((s) => ({ ...s, sample: { ...s.sample, intensity: -1 } }));
    expect(describeEvents(grouper.group(calm, T0 + 2000, thresholds))).toBe("event-1:strong:0[a1,a2,b1,b2,m1,m2]");
    expect(describeEvents(grouper.group(calm, T0 + 3000, [0, 2, 5]))).toBe("event-1:weak:0[a1,a2,b1,b2,m1,m2]");
  });

  it("keeps apart stations whose onsets are too far apart and numbers new groups afresh", () => {
    const grouper = new EventGrouper();
    const events = grouper.group([reacting("a", 0, 2), reacting("b", 10, 2, T0 + 30_000)], T0 + 30_000, thresholds);
    expect(describeEvents(events)).toBe("event-1:weak:0[a] event-2:weak:0[b]");
    expect(describeEvents(grouper.group([reacting("c", 0, 2, T0 + 40_000, "310")], T0 + 40_000, thresholds))).toBe("event-3:detected:0[c]");
  });
});
