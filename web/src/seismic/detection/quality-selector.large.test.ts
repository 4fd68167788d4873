import { expect, it } from "vitest";
import { StationQualitySelector } from "./quality-selector";
import type { ReactionSample } from "./station-frames";
import { foldDigest as fold, seededRandom as random, type SyntheticStation as Station } from "./testing/synthetic-network";

// A large synthetic network pinned by digest: 3,000 stations of mixed
// networks at 1 Hz for 170 s, with a regional shake, isolated plateaus by
// intensity and by PGA alone, spikes, short repeated onsets, a renewed "nied"
// onset, dropouts, late stations, stations that move, appear, leave and are
// removed, and a clock step back. Every frame's full answer (in the order the
// selector gives it) is folded into the digest, so that any change to how the
// selector stores or walks its stations that alters a single verdict, its
// order or a quarantine shows up here.

const T0 = Date.parse("2026-03-01T00:00:00Z");
const NETWORKS = ["k_NET", "kiK_net", "nied", "KMA", "S-net", undefined, "wolfx", "trem", "GLOBAL_SEISMIC"] as const;
const COUNT = 3_000;

function stations(): Station[] {
  const next = random(11);
  return Array.from({ length: COUNT }, (_, i) => {
    // Every 97th station shares the position of the one before it.
    const shared = i % 97 === 1;
    return {
      id: `s${String((i * 7919) % COUNT).padStart(4, "0")}-${i}`,
      longitude: 136 + next() * 6,
      latitude: 33 + next() * 6,
      network: NETWORKS[i % NETWORKS.length],
      base: Math.round((next() * 1.8 - 0.9) * 10) / 10,
      pgaOnly: i % 53 === 7,
      shared,
    };
  }).map((s, i, all) => (s.shared ? { ...s, longitude: all[i - 1]!.longitude, latitude: all[i - 1]!.latitude } : s));
}

function frame(all: readonly Station[], t: number, noise: () => number): ReactionSample[] {
  const at = T0 + t * 1_000;
  const samples: ReactionSample[] = [];
  all.forEach((s, i) => {
    if (i % 19 === 3 && t % 11 === 4) return; // dropouts
    if (i % 61 === 8 && t >= 100 && t < 116) return; // a long gap: the track expires
    if (i % 89 === 5 && t < 50) return; // stations that appear late
    let intensity = s.base + (i % 4 === 0 ? (noise() - 0.5) * 0.5 : 0);
    let pgaBoost = 0;
    // A regional shake from 70 s on, spreading west to east.
    const arrival = 70 + (s.longitude - 136) * 6;
    if (t >= arrival && t < arrival + 30) intensity += 2.8 - (t - arrival) * 0.07;
    if ((i % 71 === 11 || i % 83 === 5) && t >= 40 && t < 58) intensity += 2.3; // isolated plateaus
    if (i % 67 === 13 && t >= 45 && t < 60) pgaBoost = 1.6; // PGA-only plateaus
    if (i % 43 === 2 && (t === 35 || t === 62 || t === 140)) intensity += 2.6; // one-sample spikes
    if (i % 47 === 6 && t % 25 >= 10 && t % 25 < 12) intensity += 1.3; // short repeated onsets
    if (s.network === "nied" && i % 5 === 0 && t >= 120) intensity += t >= 150 ? 3.5 : 1.2; // a second step
    const lag = i % 29 === 0 ? 1_500 : i % 59 === 9 ? 4_000 : 0; // late and stale stations
    const logPga = (intensity - 0.6) / 2 + Math.log10(2) + pgaBoost;
    const sample: ReactionSample = {
      id: s.id,
      longitude: s.longitude + (i % 997 === 100 && t >= 130 ? 0.05 : 0),
      latitude: s.latitude,
      intensity: s.pgaOnly ? Number.NaN : Math.round(intensity * 10) / 10,
      observedAt: at - lag,
      pgaGal: Math.round(10 ** logPga * 100) / 100,
      pgaObservedAt: at - lag - (i % 31 === 4 ? 3_500 : 0),
    };
    if (s.network !== undefined) sample.network = s.network;
    samples.push(sample);
  });
  return samples;
}

// Half a million samples through the selector: seconds on a quiet core, but on
// a machine loaded several times over it has taken minutes.
it("gives the same answers, in the same order, over a large network", () => {
  const all = stations();
  const noise = random(5);
  const display = new StationQualitySelector({ keepSnet: true });
  const detector = new StationQualitySelector();
  const counts = new Map<string, number>();
  let hash = 2166136261;
  const times = [...Array.from({ length: 170 }, (_, t) => t), 160, 161, 162, 163, 164, 165];
  for (const t of times) {
    const now = T0 + t * 1_000;
    const samples = frame(all, t, noise);
    if (t === 90) for (let i = 0; i < COUNT; i += 113) display.removeStation(all[i]!.id);
    for (const [name, selector] of [
      ["display", display],
      ["detector", detector],
    ] as const) {
      const { accepted, blocked } = selector.ingest(samples, now);
      const reasons = all.map((s) => `${selector.reasonOf(s.id) ?? "-"}${selector.quarantineMetricOf(s.id) ?? ""}${selector.allowsDetection(s.id) ? "+" : ""}`);
      for (const reason of reasons) counts.set(`${name} ${reason}`, (counts.get(`${name} ${reason}`) ?? 0) + 1);
      const onsets = selector.confirmedOnsets(now).map((o) => `${o.sample.id}@${o.onsetAt}`);
      hash = fold(
        hash,
        `${name}${t}|${selector.trackCount}|${accepted.map((s) => s.id).join(",")}|${[...blocked].join(",")}|${[...selector.quarantinedStations()].join(",")}|${reasons.join(",")}|${onsets.join(",")}\n`,
      );
    }
  }
  const summary = [...counts].sort(([a], [b]) => (a < b ? -1 : 1)).map(([reason, n]) => `${reason} ${n}`);
  expect({ summary, hash: hash.toString(16) }).toEqual({
    summary: [
      "detector - 400044",
      "detector -+ 73066",
      "detector awaiting-peers 680",
      "detector isolated-plateauintensity 8186",
      "detector isolated-plateaupga 3579",
      "detector isolated-rise 2818",
      "detector isolated-spike 1",
      "detector learning 32274",
      "detector stale 7028",
      "detector urban-noise 324",
      "display - 384714",
      "display -+ 82162",
      "display awaiting-peers 714",
      "display isolated-plateauintensity 9046",
      "display isolated-plateaupga 3749",
      "display isolated-rise 2970",
      "display isolated-spike 1",
      "display learning 36456",
      "display stale 7842",
      "display urban-noise 346",
    ],
    hash: "af5ab7fb",
  });
}, 300_000);
