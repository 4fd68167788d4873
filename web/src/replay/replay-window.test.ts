import { describe, expect, it } from "vitest";
import { historyReplayWindow } from "./replay-window";

const ORIGIN = Date.UTC(2026, 11, 15, 8, 0, 0);
const HOUR = 3_600_000;

describe("the history replay window", () => {
  it.each([
    ["an M 7.0 event without frames", { magnitude: 7, now: ORIGIN + HOUR }, [-5_000, 300_000]],
    ["an M 12 event runs 15 M + 130 s", { magnitude: 12, now: ORIGIN + HOUR }, [-5_000, 310_000]],
    ["no magnitude still runs 300 s", { magnitude: null, now: ORIGIN + HOUR }, [-5_000, 300_000]],
    ["a recent event ends now", { magnitude: 7, now: ORIGIN + 60_000 }, [-5_000, 60_000]],
    ["later given frames stretch the end", { magnitude: 5, now: ORIGIN + HOUR, frameTimes: [ORIGIN + 400_000] }, [-5_000, 430_000]],
    ["given frames never stretch it past now", { magnitude: 5, now: ORIGIN + 410_000, frameTimes: [ORIGIN + 400_000] }, [-5_000, 410_000]],
    ["simulated frames span it", { magnitude: 5, now: ORIGIN, simulated: true, frameTimes: [ORIGIN + 2_000, ORIGIN + 9_000] }, [1_000, 39_000]],
    ["a simulation may lie ahead of now", { magnitude: 5, now: ORIGIN - 60_000, simulated: true }, [-5_000, 0]],
  ] as const)("%s", (_name, input, [start, end]) => {
    expect(historyReplayWindow({ origin: ORIGIN, ...input })).toEqual({ start: ORIGIN + start, end: ORIGIN + end });
  });

  it.each([
    ["a future origin", ORIGIN + 1],
    ["an origin that is not a time", Number.NaN],
  ])("%s fails with the catalogue record's text", (_name, origin) => {
    expect(() => historyReplayWindow({ origin, magnitude: 5, now: ORIGIN })).toThrow("这条地震记录的发震时间无效");
  });
});
