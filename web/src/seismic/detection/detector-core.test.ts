import { describe, expect, it } from "vitest";
import { DetectorCore } from "./detector-core";
import { KERNEL_BUDGET_EXCEEDED, expectedIntensity } from "./shake-kernel";
import type { ReactionSample } from "./station-frames";

const T0 = 1_800_000_000_000;
const KM_PER_DEGREE_LAT = 111.19;

function station(id: string, northKm: number, eastKm: number, extra: Partial<ReactionSample> = {}): ReactionSample {
  const latitude = 35 + northKm / KM_PER_DEGREE_LAT;
  return { id, latitude, longitude: 139 + eastKm / (KM_PER_DEGREE_LAT * Math.cos((latitude * Math.PI) / 180)), intensity: -1, observedAt: T0, network: "wolfx", ...extra };
}

// A target with quiet peers 20–45 km around it.
function scene(peers: number): ReactionSample[] {
  const around = Array.from({ length: peers }, (_, k) => {
    const angle = (k * 2 * Math.PI) / 7;
    const km = 20 + (25 * k) / 6;
    return station(`p${k}`, km * Math.cos(angle), km * Math.sin(angle));
  });
  return [station("target", 0, 0, { detectionProfile: "310" }), ...around];
}

// Runs 1 Hz frames; `intensity(id, second)` gives each station's reading.
function replay(core: DetectorCore, stations: ReactionSample[], seconds: number, intensity: (id: string, second: number) => number) {
  let reacting: ReturnType<DetectorCore["ingest"]> = [];
  for (let second = 0; second < seconds; second += 1) {
    const at = T0 + second * 1000;
    reacting = core.ingest(
      stations.map((s) => ({ ...s, intensity: intensity(s.id, second), observedAt: at })),
      at,
      [],
      false,
    );
  }
  return reacting;
}

const reasonsOf = (core: DetectorCore, id: string) => core.lastChanges.filter((change) => change.id === id).map((change) => `${change.state} ${change.reason}`);

describe("detector core", () => {
  it("lets a fast-rising single-peer station in provisionally when its neighbours are close", () => {
    const core = new DetectorCore();
    const reacting = replay(core, scene(7), 11, (id, second) => (id === "target" && second === 10 ? 1.5 : -1));
    expect(reasonsOf(core, "target").join("|")).toBe("4 1点仮許可");
    expect(reacting.map((r) => `${r.sample.id} ${r.state} ${r.held} ${r.onsetAt - T0}`).join("|")).toBe("target 4 1.5 10000");
    expect(reacting[0]!.confirmedAt).toBe(T0 + 10_000);
  });

  // A missing third neighbour reads as −1000 km, so the time-out fires before the scoring.
  it("forbids the same rise with only two neighbours", () => {
    const core = new DetectorCore();
    const reacting = replay(core, scene(2), 11, (id, second) => (id === "target" && second === 10 ? 1.5 : -1));
    expect(reasonsOf(core, "target").join("|")).toBe("4 1点仮許可|0 初トリガからの時間切れ+禁止");
    expect(reacting).toHaveLength(0);
    expect(core.inspect().find((t) => t.sample.id === "target")!.state).toBe(0);
  });

  it("forbids a jump beyond the rise limit and releases it only once the held level is below 0", () => {
    const core = new DetectorCore();
    const lone = [station("a", 0, 0)];
    const states: string[] = [];
    for (let second = 0; second < 30; second += 1) {
      const at = T0 + second * 1000;
      const intensity = second < 5 ? -1 : second < 10 ? 6.5 : -1;
      core.ingest([{ ...lone[0]!, intensity, observedAt: at }], at, [], false);
      const track = core.inspect()[0]!;
      states.push(`${track.state}${track.held < 0 ? "-" : "+"}`);
      if (second === 5) expect(reasonsOf(core, "a").join("|")).toBe("0 上昇速度早すぎおかしい");
    }
    const released = states.findIndex((s, i) => i > 5 && s.startsWith("1"));
    expect(states.slice(5, released).every((s) => s.startsWith("0"))).toBe(true);
    expect(states[released]).toBe("1-");
  });

  it("abandons a frame whose loops exceed the budget", () => {
    const core = new DetectorCore({ loopBudget: 3 });
    expect(() => replay(core, scene(7), 2, () => -1)).toThrow(KERNEL_BUDGET_EXCEEDED);
  });

  it.each([
    [10, 7, 10, "5.83"],
    [200, 7, 10, "2.88"],
    [300, 5, 40, "0.17"],
  ])("expects intensity at %s km for M%s, %s km deep", (d, m, h, expected) => {
    expect(expectedIntensity(d, m, h).toFixed(2)).toBe(expected);
  });
});
