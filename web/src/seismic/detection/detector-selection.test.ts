import { describe, expect, it } from "vitest";
import { DetectorCore } from "./detector-core";
import type { ReactionSample } from "./station-frames";

const T0 = Date.parse("2027-03-01T00:00:00Z");
const KM = 111.19;

interface Station {
  id: string;
  northKm: number;
  network: string;
  // Intensity at second t.
  reading: (t: number) => number;
}

const at = (id: string, northKm: number, reading: Station["reading"], network = "k_NET"): Station => ({ id, northKm, network, reading });
const flat = (value: number) => () => value;
const step = (from: number, value: number, before = 0) => (t: number) => (t >= from ? value : before);

function frame(stations: readonly Station[], t: number): ReactionSample[] {
  return stations.map((s) => ({ id: s.id, longitude: 140, latitude: 36 + s.northKm / KM, intensity: s.reading(t), observedAt: T0 + t * 1000, network: s.network }));
}

// Runs 1 Hz frames over [0, to] s and answers, per second, the reacting stations as "id/state/onset s".
function run(core: DetectorCore, stations: readonly Station[], to: number, smart: boolean, wolfxThree = false): string[] {
  const seen: string[] = [];
  for (let t = 0; t <= to; t += 1) {
    const reacting = core.ingest(frame(stations, t), T0 + t * 1000, [], smart, wolfxThree);
    seen.push(reacting.map((r) => `${r.sample.id}/${r.state}/${(r.onsetAt - T0) / 1000}`).sort().join(","));
  }
  return seen;
}

// The first second with a reacting station, and what reacts at the end.
const summary = (seen: readonly string[]) => `${seen.findIndex((s) => s !== "")} ${seen[seen.length - 1]}`;

describe("smart selection in the detector", () => {
  // A line of ten stations 12 km apart shaken from the middle outwards at 6 km/s.
  const shake = Array.from({ length: 10 }, (_, k) => at(`s${k}`, k * 12 - 54, step(30 + Math.floor(Math.abs(k * 12 - 54) / 6), 2.5)));
  const allShaken = "s0/5/39,s1/5/37,s2/5/35,s3/5/33,s4/5/31,s5/5/31,s6/5/33,s7/5/35,s8/5/37,s9/5/39";

  it.each([
    [false, `31 ${allShaken}`],
    // The selector confirms each onset after its peers agree: later, with the same onsets.
    [true, `33 ${allShaken}`],
  ])("reacts to a shake that neighbours share (smart %s)", (smart, expected) => {
    const core = new DetectorCore();
    expect(summary(run(core, shake, 45, smart))).toBe(expected);
    // With smart selection on, only a station whose signal the selector accepted may react.
    expect(shake.every((s) => core.acceptsStation(s.id))).toBe(true);
  });

  it("quarantines a station stepping up alone and drops its track", () => {
    const lone = [at("T", 0, step(30, 2)), at("n10", 10, flat(0)), at("n20", 20, flat(0)), at("n30", 30, flat(0)), at("n40", -15, flat(0))];
    const core = new DetectorCore();
    expect(run(core, lone, 60, true).every((s) => s === "")).toBe(true);
    expect([...core.quarantinedStations()].join(",")).toBe("T");
    expect(core.inspect().map((track) => track.sample.id).join(",")).toBe("n10,n20,n30,n40");
    expect(core.acceptsStation("T")).toBe(false);
  });

  it("accepts every station while smart selection is off", () => {
    const core = new DetectorCore();
    run(core, [at("T", 0, step(30, 2)), at("n10", 10, flat(0))], 40, false);
    expect([core.quarantinedStations().size, core.acceptsStation("T")].join(",")).toBe("0,true");
  });
});

describe("which stations the detector accepts for the engine", () => {
  // Quiet stations 10 km apart reporting every second for 20 s, plus the
  // station under test: `reading(t)` gives its intensity, and `lagMs` how far
  // its time stamps trail the frame (its last sample is then `lagMs` old).
  const quiet = Array.from({ length: 4 }, (_, k) => at(`q${k}`, (k + 1) * 10, flat(0)));
  function accepted(subject: Station, smart: boolean, lagMs = 0, lastSecond = 20): boolean {
    const core = new DetectorCore();
    for (let t = 0; t <= 20; t += 1) {
      const samples = frame(quiet, t);
      if (t <= lastSecond) samples.push(...frame([subject], t).map((s) => ({ ...s, observedAt: s.observedAt - lagMs })));
      core.ingest(samples, T0 + t * 1000, [], smart);
    }
    return core.acceptsStation(subject.id);
  }
  // A station that only joins 5 s before the end: 5 samples, still learning.
  const late = (t: number) => (t >= 16 ? 0 : Number.NaN);

  it.each([
    ["a learned, quiet station", at("S", 0, flat(0)), 0, 20, true, true],
    ["a station with 5 samples", at("S", 0, late), 0, 20, true, false],
    ["a station lagging the newest by 3,000 ms", at("S", 0, flat(0)), 0, 17, true, true],
    ["a station lagging the newest by 3,001 ms", at("S", 0, flat(0)), 1, 17, true, false],
    ["a quarantined station (stepping up alone)", at("S", 0, step(10, 2)), 0, 20, true, false],
    ["a station the selector never saw", at("S", 0, () => Number.NaN), 0, 20, true, false],
    ["a station with 5 samples, smart selection off", at("S", 0, late), 0, 20, false, true],
    ["a station lagging by 3,001 ms, smart selection off", at("S", 0, flat(0)), 1, 17, false, true],
    ["a station stepping up alone, smart selection off", at("S", 0, step(10, 2)), 0, 20, false, true],
  ] as const)("%s", (_name, subject, lagMs, lastSecond, smart, expected) => {
    expect(accepted(subject, smart, lagMs, lastSecond)).toBe(expected);
  });
});

describe("three agreeing wolfx stations", () => {
  // Three or four stations 15 km apart; the first `rising` step up one second after another from 20 s.
  const line = (total: number, rising: number, amplitude: number, network = "wolfx") =>
    Array.from({ length: total }, (_, k) => at(`w${k}`, k * 15, k < rising ? step(20 + k, amplitude) : flat(0), network));
  const three = "w0/5/20,w1/5/21,w2/5/22";

  it.each([
    ["three of three, smart off", line(3, 3, 0.6), false, true, `23 ${three}`],
    ["three of four, smart on", line(4, 3, 1.2), true, true, `23 ${three}`],
    ["three of four, rule off", line(4, 3, 1.2), true, false, "-1 "],
    ["two of four", line(4, 2, 1.2), true, true, "-1 "],
    ["three of four k_NET", line(4, 3, 1.2, "k_NET"), true, true, "-1 "],
  ])("%s", (_name, stations, smart, wolfxThree, expected) => {
    expect(summary(run(new DetectorCore(), stations, 30, smart, wolfxThree))).toBe(expected);
  });
});
