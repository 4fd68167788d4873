import { describe, expect, it } from "vitest";
import { chooseLogoVariant, cubicBezier, keyFrameTimes, logoKeyFrames, logoPose, nextLogoVariant } from "./startup-logo-frames";

const round = (value: number) => Math.round(value * 1000) / 1000;

describe("the start-up logo's key frames", () => {
  it.each([
    ["normal", 0, 0, 0, 0],
    ["normal", 480, 0, 0, 0],
    ["normal", 1787.2, 682, 502, 363],
    ["normal", 2200, 675, 495, 360],
    ["cat", 480 + 1070 * 0.72, 322, 412, 363],
    ["cat", 2000, 315, 405, 360],
    ["cat", 2400, 315, 405, 360],
    ["cat", 3700, 675, 495, 720],
  ] as const)("%s at %d ms: blue %d°, pink %d°, ring %d°", (variant, time, blue, pink, ring) => {
    const pose = logoPose(variant, time);
    expect([round(pose.blue), round(pose.pink), round(pose.ring)]).toEqual([blue, pink, ring]);
  });

  it("holds the boundaries among the frames, one every 1/60 s", () => {
    const normal = keyFrameTimes("normal");
    expect(normal).toContain(1787.2);
    expect(normal).toContain(430);
    expect(normal[0]).toBe(0);
    expect(normal.at(-1)).toBe(2200);
    for (let index = 1; index < normal.length; index += 1) expect(normal[index]! - normal[index - 1]!).toBeLessThanOrEqual(1000 / 60 + 1e-9);
    const frame = logoKeyFrames("normal").find((pose) => pose.time === 1787.2)!;
    expect([frame.blue, frame.ring]).toEqual([682, 363]);
    expect(keyFrameTimes("cat")).toEqual(expect.arrayContaining([1050, 1550, 2400, 2950, 3700]));
  });

  it("grows and rises in over 430 ms", () => {
    expect([logoPose("normal", 0).scale, logoPose("normal", 0).rise]).toEqual([0.42, 0.25]);
    expect([logoPose("normal", 430).scale, logoPose("normal", 430).rise]).toEqual([1, 0]);
    expect(logoPose("normal", 215).scale).toBeGreaterThan(0.9);
  });

  it("turns the pink ear about its vertical axis in the rare variant", () => {
    expect([1050, 2400, 2950].map((time) => round(logoPose("cat", time).pinkFlip))).toEqual([180, 180, 360]);
    expect(logoPose("normal", 2000).pinkFlip).toBe(0);
  });

  it("solves the easing curve", () => {
    expect(round(cubicBezier([0.25, 0.25, 0.75, 0.75], 0.3))).toBe(0.3);
    expect(cubicBezier([0.23, 1, 0.32, 1], 0)).toBe(0);
    expect(cubicBezier([0.23, 1, 0.32, 1], 1)).toBe(1);
  });

  it("never plays the rare variant twice in a row", () => {
    expect(chooseLogoVariant(true, () => 0)).toBe("normal");
    expect(chooseLogoVariant(false, () => 0.0299)).toBe("cat");
    expect(chooseLogoVariant(false, () => 0.03)).toBe("normal");
    const store = new Map<string, string>();
    const storage = { getItem: (key: string) => store.get(key) ?? null, setItem: (key: string, value: string) => void store.set(key, value) };
    expect([nextLogoVariant(() => 0, storage), nextLogoVariant(() => 0, storage), nextLogoVariant(() => 0, storage)]).toEqual(["cat", "normal", "cat"]);
    expect(store.get("quorvel.startup.cat-last-launch.v1")).toBe("1");
  });
});
