import { describe, expect, it } from "vitest";
import { ShakeKernel } from "./shake-kernel";
import type { KernelEew, KernelStation } from "./shake-kernel";

const NOW = 1_800_000_000;

// One updated, gated station of profile "320" at level 0.5 (index 10), triggered 3 s ago.
function lone(extra: Partial<KernelStation> = {}): KernelStation {
  return {
    held: 10,
    rate: 0.2,
    history: [0.5, 0.5, 0.5, 0.5, 0.3, 0.16, 0.16, 0.16, 0.16, 0.16],
    historyCount: 10,
    state: 3,
    trigger: NOW - 3,
    permitted: 6,
    peak: NOW - 1,
    p1: 3,
    p2: 2,
    p3: 0,
    nd: new Array(7).fill(-1000),
    ni: new Array(7).fill(0),
    x: 0,
    y: 0,
    longitude: 139,
    latitude: 35,
    eewKm: [120],
    updated: true,
    gated: true,
    priming: false,
    ...extra,
  };
}

const eew = (p: number, s: number, ratio = 0.5): KernelEew => ({ depth: 10, magnitude: 6, p, s, ratio });

describe("shake kernel, single", () => {
  it.each([
    ["between the S circle and 0.8 of the P circle", [eew(200, 110)], {}, "5 円の中トリガ"],
    ["beyond 0.8 of the P circle", [eew(140, 80)], {}, ""],
    ["inside the S circle less 100 km", [eew(400, 230)], {}, ""],
    ["without an EEW", [], {}, ""],
    ["deeper than 150 km", [{ ...eew(200, 110), depth: 150 }], {}, ""],
    ["a less sensitive station", [eew(200, 110)], { p1: 4 }, ""],
  ])("%s", (_, eews, extra, expected) => {
    const kernel = new ShakeKernel({ now: NOW, lmax: 0.5, eews, stations: [lone(extra)] });
    kernel.single(1, 3);
    expect(kernel.changes.map((c) => `${c.state} ${c.reason}`).join("|")).toBe(expected);
  });

  it.each([
    ["forbidden, still high", 0, { held: 10 }, ""],
    ["forbidden, held below 0", 0, { held: 7, rate: 0, history: new Array(10).fill(-0.5) }, "1 通常禁止解除"],
    ["released, over the trigger level", 1, { state: 1 }, "3 通常トリガ"],
    ["released, rising a little", 1, { state: 1, held: 7, rate: 0.3 }, "2 補助トリガ"],
    ["auxiliary, falling", 2, { state: 2, held: 7, rate: -0.3 }, "1 補助解除"],
  ])("%s", (_, before, extra, expected) => {
    const kernel = new ShakeKernel({ now: NOW, lmax: 0.5, eews: [], stations: [lone({ state: before, ...extra })] });
    kernel.single(1, before);
    expect(kernel.changes.map((c) => `${c.state} ${c.reason}`).join("|")).toBe(expected);
  });

  it("sets the trigger time on a rise into a trigger state, not on a release", () => {
    const station = lone({ state: 1, trigger: NOW - 30 });
    const kernel = new ShakeKernel({ now: NOW, lmax: 0.5, eews: [], stations: [station] });
    kernel.setState(1, 3, "test");
    expect(station.trigger).toBe(NOW);
    station.trigger = NOW - 5;
    kernel.setState(1, 1, "test");
    expect(`${station.state} ${station.trigger}`).toBe(`1 ${NOW - 5}`);
  });
});
