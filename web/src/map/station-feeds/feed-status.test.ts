import { describe, expect, it } from "vitest";
import { feedStatus, feedStatusLine, MissTolerance } from "./feed-status";
import type { StationFeature } from "../station-lists";

const station = (properties: Record<string, unknown>): StationFeature => ({
  type: "Feature",
  id: "s",
  geometry: { type: "Point", coordinates: [0, 0] },
  properties: { id: "s", hasData: true, status: "observed", ...properties },
});

describe("feed status", () => {
  const now = Date.parse("2026-01-01T00:01:00Z");
  it.each([
    ["nied", now - 30_000, false, "live"],
    ["nied", now - 30_001, false, "stale"],
    ["nied", now + 5_001, false, "stale"],
    ["snet", now - 179_000, false, "live"],
    ["kma", null, false, "pending"],
    ["kma", now, true, "interrupted"],
  ] as const)("%s with frame %s, failed %s: %s", (source, frame, failed, state) => {
    expect(feedStatus(source, [], frame, now, failed).state).toBe(state);
  });
  it("counts stations with recent values, and NIED stations with a recent PGA image value", () => {
    const at = new Date(now - 1_000).toISOString();
    const stations = [
      station({ updatedAt: at, instrumentalIntensity: 1 }),
      station({ updatedAt: at, intensity: "---" }),
      station({ updatedAt: at, instrumentalIntensity: 1, isSuspended: true }),
      station({ hasData: false, surfacePgaGal: 0.5, pgaUpdatedAt: at }),
      station({ updatedAt: new Date(now - 60_000).toISOString(), instrumentalIntensity: 1 }),
    ];
    expect(feedStatus("nied", stations, now, now, false).liveCount).toBe(2);
    expect(feedStatus("trem", stations, now, now, false).liveCount).toBe(1);
    expect(feedStatus("kma", stations, now, now, false).liveCount).toBe(2);
  });
  it("writes a line for feeds that are not live", () => {
    expect(feedStatusLine("kma", { state: "pending", updatedAt: null, liveCount: 0 })).toBe("KMA PEWS · 正在连接");
    expect(feedStatusLine("palert", { state: "stale", updatedAt: 1, liveCount: 0 })).toBe("P Alert · 数据已过期");
    expect(feedStatusLine("nied", { state: "interrupted", updatedAt: 1, liveCount: 0 })).toBe("NIED · 连接或更新异常");
    expect(feedStatusLine("nied", { state: "live", updatedAt: 1, liveCount: 0 })).toBeNull();
  });
});

describe("miss tolerance", () => {
  it("keeps a value through two missed samples and clears it on the third", () => {
    const misses = new MissTolerance();
    expect(misses.shouldApply("s:a", true, false)).toBe(true);
    expect(misses.shouldApply("s:a", false, true)).toBe(false);
    expect(misses.shouldApply("s:a", false, true)).toBe(false);
    expect(misses.shouldApply("s:a", false, true)).toBe(true);
    // A value in between starts the count again.
    misses.shouldApply("s:b", false, true);
    misses.shouldApply("s:b", true, true);
    expect(misses.shouldApply("s:b", false, true)).toBe(false);
    misses.reset("s:");
    misses.shouldApply("s:b", false, true);
    expect(misses.shouldApply("s:b", false, true)).toBe(false);
  });
});
