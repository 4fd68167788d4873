import { beforeAll, expect, it } from "vitest";
import { syntheticProfileRows } from "../../map/testing/synthetic-profiles";
import { loadTravelTimeTables } from "../estimate/travel-time-loader";
import { loadDetectionProfiles } from "./detection-levels";
import { DetectorCore, type DetectorEew } from "./detector-core";
import { createMotionEngine } from "./motion-engine";
import type { ReactionSample, StationWarning } from "./station-frames";
import { DEFAULT_REACTION_THRESHOLDS } from "./station-frames";
import { foldDigest as fold, seededRandom as random } from "./testing/synthetic-network";

// A large synthetic network pinned by digest, through the motion step and
// through the detector core alone: 3,000 stations of mixed networks and
// profiles at 1 Hz for 150 s, with a regional shake under an active EEW (its
// P circle covering more and more stations), a second shake far from any
// EEW, one-sample jumps and spikes, dropouts, late and lagging stations,
// stations that move, are removed or vanish, a burst that takes the tracks
// past their limit, a threshold change and a clock step back. Every frame's
// events, covered stations and, for the core, the kernel's state changes with
// their reasons and every track's state are folded into the digests, in the
// order they are given, so that any change to how the detector stores or
// walks its stations that alters one verdict or its order shows up here.

const T0 = Date.parse("2027-03-01T00:00:00Z");
const COUNT = 3_000;
const BURST = 7_500;
const NETWORKS = ["k_NET", "kiK_net", "nied", "KMA", "wolfx", "TREM", "S-net", undefined, "k_NET", "KMA-PEWS", "nied"] as const;
const PROFILES = ["310", "320", "420", "210", "530", "120", "330", "640"];
// The travel-time chunk is large; a loaded machine parses it slowly.
const TABLE_LOAD_TIMEOUT_MS = 60_000;
const TEST_TIMEOUT_MS = 240_000;

interface Station {
  id: string;
  longitude: number;
  latitude: number;
  network: string | undefined;
  profile: string | undefined;
  base: number;
}

function stations(): Station[] {
  const next = random(23);
  const rows = syntheticProfileRows();
  return Array.from({ length: COUNT }, (_, i) => {
    const network = NETWORKS[i % NETWORKS.length];
    // Every 7th "nied" station sits on a profile row; some stations carry their own profile.
    const row = network === "nied" && i % 7 === 2 ? rows[(i * 13) % rows.length]! : null;
    return {
      id: `st${String((i * 7919) % COUNT).padStart(4, "0")}-${i}`,
      longitude: row ? row[0] : 130 + next() * 14,
      latitude: row ? row[1] : 31 + next() * 13,
      network,
      profile: i % 17 === 5 ? PROFILES[i % PROFILES.length] : undefined,
      base: Math.round((next() * 1.6 - 1.4) * 10) / 10,
    };
  });
}

const SHAKE = { latitude: 35.5, longitude: 137.5, at: 40 };
const FAR_SHAKE = { latitude: 43, longitude: 143, at: 95 };

function kmBetween(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const dy = (lat2 - lat1) * 111.2;
  const dx = (lon2 - lon1) * 111.2 * Math.cos(((lat1 + lat2) / 2) * (Math.PI / 180));
  return Math.sqrt(dx * dx + dy * dy);
}

// A shake's rise at a station `t` seconds into the run: arrives at 4 km/s, peaks 3 s later, fades over 40 s.
function shake(origin: { latitude: number; longitude: number; at: number }, s: Station, t: number, peak: number): number {
  const km = kmBetween(origin.latitude, origin.longitude, s.latitude, s.longitude);
  const since = t - origin.at - km / 4;
  if (since < 0 || since > 40) return 0;
  const size = peak - km / 90;
  if (size <= 0) return 0;
  return size * Math.min(1, (since + 1) / 3) * (1 - since / 45);
}

function frame(all: readonly Station[], t: number, noise: () => number): ReactionSample[] {
  const at = T0 + t * 1_000;
  const samples: ReactionSample[] = [];
  all.forEach((s, i) => {
    if (i % 19 === 3 && t % 13 === 4) return; // dropouts
    if (i % 61 === 8 && t >= 70 && t < 84) return; // a long gap: the track expires
    if (i % 89 === 5 && t < 30) return; // stations that appear late
    if (i % 211 === 17 && t >= 110) return; // stations that vanish
    let intensity = s.base + (i % 3 === 0 ? (noise() - 0.5) * 0.4 : ((i + t) % 4) * 0.05);
    intensity += shake(SHAKE, s, t, 5.5) + shake(FAR_SHAKE, s, t, 4.2);
    if (i % 43 === 2 && (t === 25 || t === 66 || t === 120)) intensity += 2.6; // one-sample spikes
    if (i % 131 === 9 && t >= 30) intensity = t === 30 ? -1 : t < 36 ? 6.5 : 6.5 - (t - 36) * 0.2; // jumps
    if (i % 47 === 6 && t % 25 >= 10 && t % 25 < 14) intensity += 1.4 + (t % 25) * 0.3; // short local rises
    const lag = i % 29 === 0 ? 1_500 : i % 59 === 9 ? 4_000 : 0;
    const moved = i % 997 === 100 && t >= 90 ? 0.05 : 0; // stations that move
    const sample: ReactionSample = {
      id: s.id,
      longitude: s.longitude + moved,
      latitude: s.latitude,
      intensity: Math.round(intensity * 100) / 100,
      observedAt: at - lag,
    };
    if (s.network !== undefined) sample.network = s.network;
    if (s.profile !== undefined) sample.detectionProfile = s.profile;
    samples.push(sample);
  });
  if (t >= 60 && t < 63) {
    // A burst of extra stations past the track limit.
    for (let i = 0; i < BURST; i += 1) {
      samples.push({
        id: `burst${String(i).padStart(5, "0")}`,
        longitude: 126 + (i % 100) * 0.05,
        latitude: 37 + Math.floor(i / 100) * 0.05,
        intensity: -0.5 + (i % 7) * 0.1 + (t - 60) * 0.3,
        observedAt: at - (i % 3) * 200,
        network: i % 2 === 0 ? "KMA" : "TREM",
      });
    }
  }
  return samples;
}

const WARNING: StationWarning = {
  latitude: SHAKE.latitude,
  longitude: SHAKE.longitude,
  depthKm: 20,
  magnitude: 6.8,
  originAt: new Date(T0 + (SHAKE.at - 2) * 1_000).toISOString(),
  isFinal: false,
};
// Far away (Taiwan): never covers a station here, yet enters the kernel's EEW list.
const DISTANT: StationWarning = { latitude: 23.5, longitude: 121, depthKm: 30, magnitude: 7.1, originAt: new Date(T0 + 20_000).toISOString(), isFinal: false };
const MODELLED: StationWarning = { ...WARNING, latitude: 40, longitude: 141, travelTimeModel: { name: "model" } };

// The second of each frame: 0 … 149, then a step back to 120 … 129.
const SECONDS = [...Array.from({ length: 150 }, (_, t) => t), ...Array.from({ length: 10 }, (_, t) => 120 + t)];

function thresholdsAt(index: number): readonly [number, number, number] {
  return index >= 130 && index < 150 ? [-0.5, 1, 4] : DEFAULT_REACTION_THRESHOLDS;
}

// Kernel EEWs at a time, for the core alone: radii growing at 6.5 and 3.8 km/s.
function kernelEews(t: number): DetectorEew[] {
  if (t < SHAKE.at) return [];
  const since = t - SHAKE.at + 2;
  return [
    { longitude: SHAKE.longitude, latitude: SHAKE.latitude, depth: 20, magnitude: 6.8, p: 6.5 * since, s: 3.8 * since, s70: Math.max(0, 3.8 * (since - 70)) },
    { longitude: 121, latitude: 23.5, depth: 30, magnitude: 7.1, p: 6.5 * (t - 20), s: 3.8 * (t - 20), s70: 0 },
    { longitude: 139, latitude: 36, depth: 160, magnitude: 5, p: 300, s: 200, s70: 0 },
  ];
}

beforeAll(async () => {
  expect(await loadTravelTimeTables()).toBe(true);
}, TABLE_LOAD_TIMEOUT_MS);

// Smart selection adds the quality selector's verdicts to the detector's.
it.each([
  [false, { events: 2004, covered: 185829, hash: "3a94ee4d" }],
  [true, { events: 59, covered: 185829, hash: "28f9d6bf" }],
])(
  "gives the same events, in the same order, over a large network (smart selection %s)",
  (smart, expected) => {
    const all = stations();
    const noise = random(7);
    const engine = createMotionEngine({ profiles: loadDetectionProfiles(syntheticProfileRows()) });
    let hash = 2166136261;
    let events = 0;
    let covered = 0;
    SECONDS.forEach((t, index) => {
      const now = T0 + t * 1_000;
      if (index === 90) for (let i = 0; i < COUNT; i += 113) engine.removeStation(all[i]!.id);
      const result = engine.step({
        enabled: true,
        samples: frame(all, t, noise),
        observedAt: now,
        warnings: [MODELLED, DISTANT, WARNING],
        smart,
        thresholds: thresholdsAt(index),
      });
      events += result.length;
      covered += engine.coveredStations().size;
      hash = fold(hash, `${index}|${JSON.stringify(result)}|${[...engine.coveredStations()].join(",")}|${[...engine.quarantinedStations()].join(",")}\n`);
    });
    expect({ events, covered, hash: hash.toString(16) }).toEqual(expected);
  },
  TEST_TIMEOUT_MS,
);

it(
  "gives the same kernel verdicts and reasons, in the same order, over a large network",
  () => {
    const all = stations();
    const noise = random(9);
    const core = new DetectorCore({ profiles: loadDetectionProfiles(syntheticProfileRows()) });
    let hash = 2166136261;
    const reasons = new Map<string, number>();
    SECONDS.forEach((t, index) => {
      const now = T0 + t * 1_000;
      if (index === 90) for (let i = 0; i < COUNT; i += 113) core.removeStation(all[i]!.id);
      const reacting = core.ingest(frame(all, t, noise), now, kernelEews(t), false, t >= 100, index % 2 === 0);
      // Reasons counted without the distance some of them carry.
      for (const change of core.lastChanges) {
        const reason = change.reason.split(" ")[0]!;
        reasons.set(reason, (reasons.get(reason) ?? 0) + 1);
      }
      const changes = core.lastChanges.map((change) => `${change.id}>${change.state}:${change.reason}`).join(",");
      const tracks = core
        .inspect()
        .map((track) => `${track.sample.id}:${track.state}:${track.held}:${track.onsetAt}:${track.confirmedAt}:${track.profile}:${track.signalActive ? 1 : 0}`)
        .join(",");
      const answer = reacting.map((station) => `${station.sample.id}:${station.state}:${station.held}:${station.onsetAt}:${station.confirmedAt}`).join(",");
      hash = fold(hash, `${index}|${core.trackCount}|${answer}|${changes}|${tracks}\n`);
    });
    const summary = [...reasons].sort(([a], [b]) => (a < b ? -1 : 1)).map(([reason, n]) => `${reason} ${n}`);
    expect({ summary, hash: hash.toString(16) }).toEqual({
      summary: [
        "1点仮許可 6",
        "そんなに震度高くない 9",
        "グリッド許可 87",
        "トリガーが多いから 2",
        "上昇速度早すぎおかしい 40",
        "円の中トリガ 55",
        "周りに検出0 568",
        "周りの多くが許可or揺れてるから 84",
        "時間エリア内に点なし 339",
        "検出ありの周りで加速だから 1559",
        "補助トリガ 8861",
        "補助解除 8032",
        "補助許可 63",
        "通常トリガ 1669",
        "通常トリガ更新 2757",
        "通常禁止解除 324",
        "通常許可 99",
        "震度一定以下 20",
      ],
      hash: "42d86bef",
    });
  },
  TEST_TIMEOUT_MS,
);
