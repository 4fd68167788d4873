import { expect, it } from "vitest";
import { StationQualitySelector } from "./quality-selector";
import type { ReactionSample } from "./station-frames";
import { foldDigest as fold, seededRandom as random, type SyntheticStation as Station } from "./testing/synthetic-network";

// A recorded-style replay: 240 stations of mixed networks in a 1.5° square for
// 200 s at 1 Hz, with a regional shake, isolated plateaus and spikes,
// PGA-only stations, noisy stations, dropouts, a moved station and a clock
// step back. Every frame's verdicts are folded into one digest, so that a
// change to how the selector computes its results (rather than what it
// decides) shows up here as a different digest.

const T0 = Date.parse("2026-03-01T00:00:00Z");
const NETWORKS = ["k_NET", "kiK_net", "nied", "KMA", "S-net", undefined, "wolfx"] as const;

function stations(): Station[] {
  const next = random(7);
  return Array.from({ length: 240 }, (_, i) => ({
    id: `st${String(i).padStart(3, "0")}`,
    longitude: 139 + next() * 1.5,
    latitude: 35 + next() * 1.5,
    network: NETWORKS[i % NETWORKS.length],
    base: Math.round((next() * 1.6 - 0.8) * 10) / 10,
    pgaOnly: i % 23 === 5,
  }));
}

function frame(all: readonly Station[], t: number, noise: () => number): ReactionSample[] {
  const at = T0 + t * 1_000;
  const samples: ReactionSample[] = [];
  all.forEach((s, i) => {
    if (i % 17 === 3 && t % 9 === 4) return; // dropouts
    if (i % 31 === 8 && t >= 120 && t < 135) return; // a long gap
    let intensity = s.base + (i % 5 === 0 ? (noise() - 0.5) * 0.6 : 0);
    // A regional shake from 60 s on, spreading west to east.
    const arrival = 60 + (s.longitude - 139) * 8;
    if (t >= arrival && t < arrival + 25) intensity += 2.6 - (t - arrival) * 0.06;
    if ((i % 29 === 11 || i % 46 === 5) && t >= 90 && t < 110) intensity += 2.2; // isolated plateaus
    if (i % 37 === 2 && (t === 45 || t === 72 || t === 150)) intensity += 2.5; // one-sample spikes
    if (i % 41 === 6 && t % 20 >= 10 && t % 20 < 12) intensity += 1.2; // short repeated onsets
    const lag = i % 13 === 0 ? 1_500 : i % 43 === 9 ? 4_000 : 0; // late and stale stations
    const pgaGal = 10 ** ((intensity - 0.6) / 2) * 2;
    const sample: ReactionSample = {
      id: s.id,
      longitude: s.longitude + (i === 100 && t >= 150 ? 0.2 : 0),
      latitude: s.latitude,
      intensity: s.pgaOnly ? Number.NaN : Math.round(intensity * 10) / 10,
      observedAt: at - lag,
      pgaGal: Math.round(pgaGal * 100) / 100,
      pgaObservedAt: at - lag,
    };
    if (s.network !== undefined) sample.network = s.network;
    samples.push(sample);
  });
  return samples;
}

it("gives the same verdicts for the same recorded frames", () => {
  const all = stations();
  const noise = random(99);
  const selector = new StationQualitySelector({ keepSnet: true });
  const counts = new Map<string, number>();
  let hash = 2166136261;
  const times = [...Array.from({ length: 200 }, (_, t) => t), 150, 151, 152, 153, 154, 155, 156, 157];
  for (const t of times) {
    const { accepted, blocked } = selector.ingest(frame(all, t, noise), T0 + t * 1_000);
    const quarantined = [...selector.quarantinedStations()].sort();
    const reasons = all.map((s) => `${selector.reasonOf(s.id) ?? "-"}${selector.quarantineMetricOf(s.id) ?? ""}${selector.allowsDetection(s.id) ? "+" : ""}`);
    for (const reason of reasons) counts.set(reason, (counts.get(reason) ?? 0) + 1);
    const onsets = selector.confirmedOnsets(T0 + t * 1_000).map((o) => `${o.sample.id}@${o.onsetAt}`);
    hash = fold(hash, `${t}|${accepted.map((s) => s.id).join(",")}|${[...blocked].sort().join(",")}|${quarantined.join(",")}|${reasons.join(",")}|${onsets.join(",")}\n`);
  }
  const summary = [...counts].sort(([a], [b]) => (a < b ? -1 : 1)).map(([reason, n]) => `${reason} ${n}`);
  expect({ summary, hash: hash.toString(16) }).toEqual({
    summary: [
      "- 39665",
      "-+ 5609",
      "awaiting-peers 76",
      "isolated-plateauintensity 291",
      "isolated-plateaupga 47",
      "isolated-rise 248",
      "isolated-spike 2",
      "learning 2940",
      "stale 980",
      "urban-noise 62",
    ],
    hash: "ddde6c93",
  });
});
