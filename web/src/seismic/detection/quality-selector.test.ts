import { describe, expect, it } from "vitest";
import { StationQualitySelector } from "./quality-selector";
import { logPga, percentile } from "./quality-track";
import type { ReactionSample } from "./station-frames";

const T0 = Date.parse("2026-03-01T00:00:00Z");
const KM_PER_DEGREE = 111.31949;
const BASE = { longitude: 140, latitude: 36 };

interface Station {
  id: string;
  network: string;
  northKm: number;
  // Intensity and PGA (gal) at t seconds after T0; undefined leaves the station silent.
  reading: (t: number) => { intensity: number; pgaGal?: number } | undefined;
  // How far the station's readings lag the frame time.
  lagMs?: number;
}

const station = (id: string, northKm: number, reading: Station["reading"], network = "k_NET"): Station => ({ id, network, northKm, reading });

function samplesAt(stations: readonly Station[], t: number): ReactionSample[] {
  return stations.flatMap((s) => {
    const value = s.reading(t);
    if (!value) return [];
    const at = T0 + t * 1_000 - (s.lagMs ?? 0);
    const sample: ReactionSample = {
      id: s.id,
      longitude: BASE.longitude,
      latitude: BASE.latitude + s.northKm / KM_PER_DEGREE,
      intensity: value.intensity,
      observedAt: at,
      network: s.network,
    };
    if (value.pgaGal !== undefined) Object.assign(sample, { pgaGal: value.pgaGal, pgaObservedAt: at });
    return [sample];
  });
}

// Runs the selector at 1 Hz over [from, to] seconds, calling `watch` after every frame.
function run(selector: StationQualitySelector, stations: readonly Station[], from: number, to: number, watch?: (t: number) => void) {
  for (let t = from; t <= to; t += 1) {
    selector.ingest(samplesAt(stations, t), T0 + t * 1_000);
    watch?.(t);
  }
}

const flat = (value: number) => () => ({ intensity: value });

describe("the station quality selector", () => {
  it("isolates a station that jumps while its neighbours stay flat, quarantines it after the wave allowance and releases it 4 s after it falls back", () => {
    const JUMP = 30;
    const DOWN = 45;
    const target = station("intensity-station-T", 0, (t) => ({ intensity: t >= JUMP && t < DOWN ? 2 : 0 }), "nied");
    const stations = [target, station("n10", 10, flat(0)), station("n20", 20, flat(0)), station("n30", 30, flat(0))];
    const selector = new StationQualitySelector();
    const seen: string[] = [];
    run(selector, stations, 0, 60, (t) => {
      const quarantined = selector.quarantinedStations().has(target.id);
      seen.push(`${t}:${selector.reasonOf(target.id) ?? "-"}:${quarantined ? "Q" : ""}`);
    });
    // Quarantined at the first sample after jump + 9,667 ms (the second neighbour's allowance).
    expect(seen.slice(JUMP - 1, JUMP + 11)).toEqual([
      "29:-:",
      "30:isolated-rise:",
      ...Array.from({ length: 9 }, (_, i) => `${31 + i}:isolated-rise:`),
      "40:isolated-plateau:Q",
    ]);
    expect(selector.quarantineMetricOf(target.id)).toBeNull();
    expect(seen[DOWN + 3]).toBe(`${DOWN + 3}:isolated-plateau:Q`);
    expect(seen[DOWN + 4]).toMatch(new RegExp(`^${DOWN + 4}:[^:]*:$`));
    expect(selector.allowsDetection(target.id)).toBe(false);
  });

  it("keeps a new station learning, and blocked, for its first samples", () => {
    const selector = new StationQualitySelector();
    const stations = [station("new", 0, flat(1))];
    run(selector, stations, 0, 5, (t) => {
      const { accepted, blocked } = selector.ingest([], T0 + t * 1_000);
      expect([selector.reasonOf("new"), blocked.has("new"), accepted.length]).toEqual(["learning", true, 0]);
    });
    const { blocked } = selector.ingest(samplesAt(stations, 6), T0 + 6_000);
    expect(blocked.has("new")).toBe(false);
  });

  it("makes a station with three short onsets in two minutes wait for three agreeing peers for 120 s", () => {
    const blips = new Set([31, 41, 51]);
    const SHAKE = 100;
    const noisy = station("noisy", 0, (t) => ({ intensity: t >= SHAKE ? 0.9 : blips.has(t) ? 0.8 : 0 }));
    const peer = (id: string, northKm: number) => station(id, northKm, (t) => ({ intensity: t >= SHAKE ? 0.9 : 0 }));
    const selector = new StationQualitySelector();
    const reasons = new Map<number, string | null>();
    run(selector, [noisy, peer("north", 10), peer("south", -10)], 0, 175, (t) => reasons.set(t, selector.reasonOf("noisy")));
    expect([31, 32, 51].map((t) => reasons.get(t))).toEqual(["isolated-rise", null, "isolated-rise"]);
    // The third strike at 52 s: noisy until 172 s.
    expect([SHAKE, SHAKE + 1, 171].map((t) => reasons.get(t))).toEqual(["urban-noise", "urban-noise", "urban-noise"]);
    expect(reasons.get(172)).toBeNull();
    expect(selector.allowsDetection("noisy")).toBe(true);
    expect(selector.allowsDetection("north")).toBe(true);
  });

  it("quarantines a station that reports only PGA through its PGA, with metric pga", () => {
    const JUMP = 30;
    const target = station("pga-only", 0, (t) => ({ intensity: Number.NaN, pgaGal: t >= JUMP ? 100 : 0.1 }));
    const quiet = (id: string, km: number) => station(id, km, () => ({ intensity: 0, pgaGal: 0.1 }));
    const selector = new StationQualitySelector();
    const firstQuarantine: number[] = [];
    run(selector, [target, quiet("a", 10), quiet("b", 20), quiet("c", -15)], 0, 50, (t) => {
      if (selector.quarantinedStations().has("pga-only")) firstQuarantine.push(t);
    });
    // The second-nearest neighbour (15 km) has covered its allowance of 8,000 ms.
    expect(firstQuarantine[0]).toBe(JUMP + 9);
    expect([selector.reasonOf("pga-only"), selector.quarantineMetricOf("pga-only")]).toEqual(["isolated-plateau", "pga"]);
  });

  it("gives a long-shaking nied station a renewed onset when it steps up clearly in intensity and PGA", () => {
    const shaking = (t: number) => (t >= 30 ? { intensity: 0.8, pgaGal: 3 } : { intensity: 0, pgaGal: 0.5 });
    const target = station("nied-T", 0, (t) => (t >= 70 ? { intensity: 1.6, pgaGal: 20 } : shaking(t)), "nied");
    const selector = new StationQualitySelector();
    const onsets = new Map<number, number | undefined>();
    run(selector, [target, station("p1", 10, shaking), station("p2", -10, shaking)], 0, 71, (t) => {
      onsets.set(t, selector.confirmedOnsets(T0 + t * 1_000).find((onset) => onset.sample.id === "nied-T")?.onsetAt);
    });
    expect([29, 31, 69, 70, 71].map((t) => onsets.get(t))).toEqual([undefined, T0 + 30_000, T0 + 30_000, T0 + 70_000, T0 + 70_000]);
  });

  it("starts over when the clock steps back, and drops S-net unless built for display", () => {
    const stations = [station("s1", 0, flat(0), "S-net"), station("k1", 30, flat(0))];
    const detector = new StationQualitySelector();
    const display = new StationQualitySelector({ keepSnet: true });
    run(detector, stations, 0, 3);
    run(display, stations, 0, 3);
    expect([detector.trackCount, display.trackCount]).toEqual([1, 2]);
    display.ingest([], T0 + 1_000);
    expect(display.trackCount).toBe(0);
  });

  it("expires a track 10 s after its last sample", () => {
    const selector = new StationQualitySelector();
    run(selector, [station("gone", 0, (t) => (t <= 2 ? { intensity: 0 } : undefined)), station("stays", 30, flat(0))], 0, 13);
    expect(selector.trackCount).toBe(1);
  });
});

describe("verdicts among peers", () => {
  // Reasons of the given stations at each second, as "t:id=reason" lines ("-" for none).
  function reasons(stations: readonly Station[], ids: readonly string[], seconds: readonly number[]): string[] {
    const selector = new StationQualitySelector();
    const seen: string[] = [];
    run(selector, stations, 0, Math.max(...seconds), (t) => {
      if (seconds.includes(t)) seen.push(`${t}:${ids.map((id) => `${id}=${selector.reasonOf(id) ?? "-"}`).join(" ")}`);
    });
    return seen;
  }

  it("calls a lone spike among weaker agreeing peers an isolated spike for 2 s, then accepts it", () => {
    const rising = (value: number) => (t: number) => ({ intensity: t >= 30 ? value : 0 });
    const stations = [station("spiky", 0, rising(3.5)), station("north", 10, rising(1)), station("south", -10, rising(1))];
    expect(reasons(stations, ["spiky", "north"], [29, 30, 31, 32])).toEqual([
      "29:spiky=- north=-",
      "30:spiky=isolated-spike north=awaiting-peers",
      "31:spiky=isolated-spike north=-",
      "32:spiky=- north=-",
    ]);
  });

  it("accepts a strong onset with four peers at once, while a KMA station waits for its second raised reading", () => {
    const rising = (t: number) => ({ intensity: t >= 30 ? 2 : 0 });
    const stations = [
      station("kma", 0, rising, "KMA"),
      station("k10", 10, rising),
      station("k20", 20, rising),
      station("k-10", -10, rising),
      station("k-20", -20, rising),
    ];
    expect(reasons(stations, ["kma", "k10", "k20"], [30, 31])).toEqual(["30:kma=awaiting-peers k10=- k20=-", "31:kma=- k10=- k20=-"]);
  });

  it.each([
    [0, null, false],
    [3_000, null, false],
    [3_001, "stale", true],
    [5_000, "stale", true],
  ])("blocks a station lagging the newest one by %d ms only past 3 s", (lagMs, reason, blocked) => {
    const late: Station = { ...station("late", 0, flat(0)), lagMs };
    const selector = new StationQualitySelector();
    run(selector, [late, station("punctual", 20, flat(0))], 0, 19);
    const result = selector.ingest(samplesAt([late, station("punctual", 20, flat(0))], 20), T0 + 20_000);
    expect([selector.reasonOf("late"), result.blocked.has("late")]).toEqual([reason, blocked]);
  });

  it("clears a rapid rise when a neighbour signals within its wave allowance, and restarts the isolation wait", () => {
    const JUMP = 30;
    const target = station("target", 0, (t) => ({ intensity: t >= JUMP ? 2 : 0 }), "nied");
    const blip = station("n30", 30, (t) => ({ intensity: t === 35 ? 1 : 0 }));
    const selector = new StationQualitySelector();
    const quarantinedAt: number[] = [];
    run(selector, [target, station("n10", 10, flat(0)), station("n20", 20, flat(0)), blip], 0, 60, (t) => {
      if (selector.quarantinedStations().has(target.id)) quarantinedAt.push(t);
    });
    // The neighbour's reading at 35 s keeps the peers from being quiet until 40 s;
    // from there the 20 km peer's wait of 9,667 ms runs out at the sample of 50 s.
    expect(quarantinedAt[0]).toBe(50);
  });

  it("learns again from the last 4 s after a quarantine ends", () => {
    const target = station("target", 0, (t) => ({ intensity: t >= 30 && t < 45 ? 2 : 0 }), "nied");
    const stations = [target, station("n10", 10, flat(0)), station("n20", 20, flat(0)), station("n30", 30, flat(0))];
    expect(reasons(stations, ["target"], [48, 49, 50, 51])).toEqual([
      "48:target=isolated-plateau",
      "49:target=learning",
      "50:target=learning",
      "51:target=-",
    ]);
  });

  it.each([
    ["two neighbours at 10 and 11 km", [10, 11], true],
    ["two neighbours at one position", [10, 10], false],
    ["a second neighbour only 0.3 km away", [10, 0.3], false],
    ["a second neighbour 85 km away", [10, 85], false],
  ])("counts as peers only neighbours 0.5–80 km away, one per position: %s", (_name, distances, quarantined) => {
    const target = station("target", 0, (t) => ({ intensity: t >= 30 ? 2 : 0 }));
    const peers = distances.map((km, i) => station(`peer${i}`, km, flat(0)));
    const selector = new StationQualitySelector();
    run(selector, [target, ...peers], 0, 60);
    expect(selector.quarantinedStations().has("target")).toBe(quarantined);
  });

  it("keeps at most 10,000 stations, dropping the earliest added", () => {
    const samples: ReactionSample[] = Array.from({ length: 10_050 }, (_, i) => ({
      id: `s${String(i).padStart(5, "0")}`,
      longitude: 120 + (i % 101) * 0.05,
      latitude: 20 + Math.floor(i / 101) * 0.05,
      intensity: 0,
      observedAt: T0,
    }));
    const selector = new StationQualitySelector();
    selector.ingest(samples, T0);
    expect([selector.trackCount, selector.reasonOf("s00049"), selector.reasonOf("s00050"), selector.reasonOf("s10049")]).toEqual([
      10_000,
      null,
      "learning",
      "learning",
    ]);
  });
});

describe("selector arithmetic", () => {
  it.each([
    [[5, 1, 3, 2, 4], 0.2, 1],
    [[5, 1, 3, 2, 4], 0.5, 3],
    [[5, 1, 3, 2, 4], 0.75, 4],
    [[7], 0.2, 7],
    [[1, 2], 0.5, 1],
  ])("percentile of %j at %d is the sorted element at floor((n − 1) q)", (values, q, expected) => {
    expect(percentile(values, q)).toBe(expected);
  });

  it.each([
    ["no PGA", {}, null],
    ["zero PGA", { pgaGal: 0 }, null],
    ["measured with the sample", { pgaGal: 100 }, 2],
    ["measured 3 s before", { pgaGal: 10, pgaObservedAt: T0 - 3_000 }, 1],
    ["measured 3.001 s before", { pgaGal: 10, pgaObservedAt: T0 - 3_001 }, null],
    ["measured 3 s after", { pgaGal: 1, pgaObservedAt: T0 + 3_000 }, 0],
  ])("log PGA: %s", (_name, pga, expected) => {
    const sample = { id: "x", longitude: 140, latitude: 36, intensity: 0, observedAt: T0, ...pga } as ReactionSample;
    expect(logPga(sample, T0)).toBe(expected);
  });
});
