import { describe, expect, it } from "vitest";
import { normalizeStationReactionAlerts } from "@/preferences/station-reaction-alerts";
import type { ReactionEvent } from "./reaction-bands";
import { reactionThresholds } from "./reaction-levels";
import { createRisePulseMarkers, MAX_SHOWN_PULSES, PULSE_SHOW_MS, type PulseMarkerFactory } from "./rise-pulse-markers";
import { loudestPulse, MAX_PULSE_STATIONS, pulseAudioLevel, pulseRank, RisePulsePlanner, type PulseSample } from "./rise-pulses";

const T0 = 1_700_000_000_000;

function sample(id: string, longitude: number, intensity: number, extra: Partial<PulseSample> = {}): PulseSample {
  return { id, longitude, latitude: 35.2, intensity, observedAt: T0, reactionOnsetAt: T0 - 3_000, ...extra };
}

const event = (...samples: PulseSample[]): ReactionEvent[] => [{ id: "event-1:detected:0", level: "detected", samples }];
const ids = (pulses: { sample: { id: string } }[]) => pulses.map((pulse) => pulse.sample.id);

describe("rise pulse ranks", () => {
  it.each([
    [-1, 0],
    [0.49, 0],
    [0.5, 1],
    [1.49, 1],
    [4.49, 4],
    [4.5, 5],
    [5.0, 6],
    [5.5, 7],
    [6.0, 8],
    [6.49, 8],
    [6.5, 9],
  ])("intensity %s ranks %s", (intensity, rank) => {
    expect(pulseRank(intensity)).toBe(rank);
  });

  it.each([
    [1, 1],
    [4, 4],
    [5, 5],
    [6, 5],
    [7, 6],
    [9, 6],
  ])("rank %s sounds at level %s", (rank, level) => {
    expect(pulseAudioLevel(rank)).toBe(level);
  });
});

describe("planning rise pulses", () => {
  it("flashes a station only when it climbs above the rank it flashed with in the same reaction", () => {
    const planner = new RisePulsePlanner();
    expect(ids(planner.plan(event(sample("a", 140.1, 2.6)), T0))).toEqual(["a"]);
    expect(ids(planner.plan(event(sample("a", 140.1, 2.9)), T0 + 1_000))).toEqual([]);
    expect(planner.plan(event(sample("a", 140.1, 3.6)), T0 + 2_000).map((pulse) => [pulse.rank, pulse.grade])).toEqual([[4, "4"]]);
    // A new onset is a new reaction: the climb starts again.
    expect(ids(planner.plan(event(sample("a", 140.1, 2.6, { reactionOnsetAt: T0 + 2_500 })), T0 + 3_000))).toEqual(["a"]);
  });

  it.each([
    ["11 s old", T0 - 11_000, []],
    ["10 s old", T0 - 10_000, ["a"]],
    ["2 s ahead", T0 + 2_000, ["a"]],
    ["3 s ahead", T0 + 3_000, []],
  ])("a reading %s flashes %j", (_name, observedAt, expected) => {
    expect(ids(new RisePulsePlanner().plan(event(sample("a", 140.1, 2.6, { observedAt })), T0))).toEqual(expected);
  });

  it("keeps a neighbour within two cells quiet unless it ranks higher, and lets rank 9 through", () => {
    const planner = new RisePulsePlanner();
    expect(ids(planner.plan(event(sample("a", 140.1, 2.6), sample("z", 120.1, 6.6)), T0))).toEqual(["z", "a"]);
    const next = planner.plan(
      event(sample("same-rank", 141.6, 2.7), sample("higher", 141.7, 3.6), sample("far", 144.2, 2.6), sample("top", 121.0, 6.7)),
      T0 + 1_000,
    );
    expect(ids(next)).toEqual(["top", "higher", "far"]);
  });

  it("orders stronger pulses first, ties by intensity", () => {
    const planner = new RisePulsePlanner();
    const pulses = planner.plan(event(sample("low", 100, 2.6), sample("high", 110, 3.7), sample("mid", 120, 3.5), sample("zero", 130, 0.2)), T0);
    expect(ids(pulses)).toEqual(["high", "mid", "low"]);
  });

  it("lets a pulse sound unless a neighbour just flashed at the same audio level", () => {
    const planner = new RisePulsePlanner();
    planner.plan(event(sample("a", 140.1, 4.6)), T0); // rank 5, audio 5
    const pulses = planner.plan(event(sample("b", 141.1, 5.1), sample("c", 136.1, 5.1)), T0 + 1_000); // rank 6, audio 5
    expect(pulses.map((pulse) => [pulse.sample.id, pulse.audioLevel, pulse.audioEligible])).toEqual([
      ["b", 5, false],
      ["c", 5, true],
    ]);
  });

  it("forgets a station's rank 30 s after its last flash", () => {
    const planner = new RisePulsePlanner();
    planner.plan(event(sample("a", 140.1, 2.6)), T0);
    expect(ids(planner.plan(event(sample("a", 140.1, 2.6, { observedAt: T0 + 30_000 })), T0 + 30_000))).toEqual([]);
    expect(ids(planner.plan(event(sample("a", 140.1, 2.6, { observedAt: T0 + 30_001 })), T0 + 30_001))).toEqual(["a"]);
  });

  it(`tracks at most ${MAX_PULSE_STATIONS} stations, dropping the oldest`, () => {
    const planner = new RisePulsePlanner();
    const many = Array.from({ length: MAX_PULSE_STATIONS + 50 }, (_, index) => sample(`s${index}`, -180 + (index % 360), 0.6, { latitude: -80 + Math.floor(index / 360) * 5 }));
    planner.plan(event(...many), T0);
    expect(planner.tracked).toBe(MAX_PULSE_STATIONS);
  });
});

describe("the loudest pulse", () => {
  const alerts = normalizeStationReactionAlerts({});
  const thresholds = reactionThresholds(alerts);
  const plan = (...samples: PulseSample[]) => new RisePulsePlanner().plan(event(...samples), T0);

  it("takes the highest audio level among pulses whose band sounds", () => {
    const pulses = plan(sample("a", 140.1, 2.6), sample("b", 150.1, 3.6));
    expect(loudestPulse(pulses, event(sample("a", 140.1, 2.6), sample("b", 150.1, 3.6)), alerts, thresholds, null)).toMatchObject({ audioLevel: 4, topGrade: false });
  });

  it("stays quiet when the pulse's band has no sound", () => {
    const muted = normalizeStationReactionAlerts({ bands: { shindo1: { threshold: 1.5, sound: false } } });
    expect(loudestPulse(plan(sample("a", 140.1, 2.6)), event(sample("a", 140.1, 2.6)), muted, thresholds, null)).toBeNull();
  });

  it("needs the place and two nearby stations for a local-only band", () => {
    const local = normalizeStationReactionAlerts({ bands: { shindo1: { threshold: 1.5, sound: true, localOnly: true } } });
    const one = [sample("a", 140.1, 2.6)];
    const two = [sample("a", 140.1, 2.6), sample("b", 140.2, 2.0)];
    const here = { longitude: 140.1, latitude: 35.2 };
    expect(loudestPulse(plan(...two), event(...two), local, thresholds, null)).toBeNull();
    expect(loudestPulse(plan(...one), event(...one), local, thresholds, here)).toBeNull();
    expect(loudestPulse(plan(...two), event(...two), local, thresholds, here)?.audioLevel).toBe(3);
  });
});

describe("rise pulse markers", () => {
  function harness() {
    const timers = new Map<number, () => void>();
    let next = 0;
    const placed: { id: string; removed: boolean }[] = [];
    const factory: PulseMarkerFactory = (element) => {
      const entry = { id: element.dataset.stationId ?? "", removed: false };
      placed.push(entry);
      return { remove: () => (entry.removed = true) };
    };
    const delays: number[] = [];
    const markers = createRisePulseMarkers(factory, {
      setTimeout: (callback, ms) => {
        delays.push(ms);
        timers.set(++next, callback);
        return next;
      },
      clearTimeout: (handle) => timers.delete(handle as number),
    });
    return { markers, placed, timers, delays };
  }

  it(`shows at most ${MAX_SHOWN_PULSES} at a time, each for ${PULSE_SHOW_MS} ms`, () => {
    const { markers, placed, timers, delays } = harness();
    const pulses = new RisePulsePlanner().plan(event(...Array.from({ length: 40 }, (_, index) => sample(`s${index}`, -170 + index * 8, 2.6))), T0);
    markers.show(pulses);
    expect([markers.count, placed.length, new Set(delays).size, delays[0]]).toEqual([32, 32, 1, PULSE_SHOW_MS]);
    for (const callback of [...timers.values()]) callback();
    expect([markers.count, placed.every((entry) => entry.removed)]).toEqual([0, true]);
  });

  it("takes off the pulses of stations an early warning covers", () => {
    const { markers, placed } = harness();
    markers.show(new RisePulsePlanner().plan(event(sample("a", 100, 2.6), sample("b", 120, 2.6)), T0));
    markers.removeStations(new Set(["b"]));
    expect(placed.map((entry) => [entry.id, entry.removed])).toEqual([
      ["a", false],
      ["b", true],
    ]);
    expect(markers.count).toBe(1);
  });
});
