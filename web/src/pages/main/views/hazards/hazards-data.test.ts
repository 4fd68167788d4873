import { describe, expect, it } from "vitest";
import { barPercent, frameAfterRefresh, radarTileUrl, rankKeyTime, readRadarManifest, readRainRanking, summaryKey } from "./hazards-data";

describe("radar manifest", () => {
  it("keeps the valid frames in time order and drops the host's trailing slash", () => {
    const manifest = readRadarManifest({
      host: "https://tiles.example/",
      generated: 1,
      radar: { past: [{ time: 20, path: "/v2/radar/b" }, { time: 10, path: "/v2/radar/a" }, { time: "x", path: "/c" }, { time: 30, path: "rel" }] },
    });
    expect(manifest).toEqual({ host: "https://tiles.example", generated: 1, frames: [{ time: 10, path: "/v2/radar/a" }, { time: 20, path: "/v2/radar/b" }] });
    expect(radarTileUrl(manifest.host, manifest.frames[0]!, true, false)).toBe("https://tiles.example/v2/radar/a/512/{z}/{x}/{y}/2/1_0.png");
  });

  it.each([
    ["not an object", [], "hazards.error.manifestFormat"],
    ["a plain-http host", { host: "http://x", generated: 1, radar: { past: [{ time: 1, path: "/a" }] } }, "hazards.error.manifestEmpty"],
    ["no frame", { host: "https://x", generated: 1, radar: { past: [] } }, "hazards.error.manifestEmpty"],
  ])("refuses %s", (_name, value, key) => {
    expect(() => readRadarManifest(value)).toThrow(key);
  });
});

describe("rain ranking", () => {
  it("reads a key of 12:00 Beijing time on 15 July 2026 as 04:00 UTC", () => {
    expect(new Date(rankKeyTime("202607151200")!).toISOString()).toBe("2026-07-15T04:00:00.000Z");
    expect(rankKeyTime("202602301200")).toBeNull();
  });

  it("takes the newest key with a ranking and its stations with a number", () => {
    const ranking = readRainRanking({
      "202607151100": { rainRank: [{ province: "广东", city: "旧", value: "99" }] },
      "202607151200": {
        rainRank: [
          { province: "广东", city: "阳江", value: "62.4" },
          { province: "广西", city: "北海", value: "1.0" },
          { province: "x", city: "y", value: "" },
          { province: "x", city: "z", value: "n/a" },
        ],
      },
      "202607151300": { other: [] },
    });
    expect(ranking.items.map((item) => `${item.city}:${item.amount}`)).toEqual(["阳江:62.4", "北海:1"]);
    expect(barPercent(1.0, 62.4)).toBe(4);
    expect(barPercent(31.2, 62.4)).toBe(50);
    expect(summaryKey(62.4)).toBe("hazards.summary.extreme");
  });

  it.each([
    [null, "hazards.summary.waiting"],
    [50, "hazards.summary.extreme"],
    [49.9, "hazards.summary.heavy"],
    [30, "hazards.summary.heavy"],
    [10, "hazards.summary.notable"],
    [9.9, "hazards.summary.calm"],
  ])("sums up a top amount of %s as %s", (top, key) => {
    expect(summaryKey(top)).toBe(key);
  });

  it.each([
    ["not an object", "x", "hazards.error.rankFormat"],
    ["no ranking", { "202607151200": {} }, "hazards.error.rankNoData"],
    ["a bad time", { "202613151200": { rainRank: [] } }, "hazards.error.rankTime"],
    ["no station", { "202607151200": { rainRank: [{ value: "-" }] } }, "hazards.error.rankNoStations"],
  ])("refuses %s", (_name, value, key) => {
    expect(() => readRainRanking(value)).toThrow(key);
  });
});

describe("frame after a refresh", () => {
  const frames = [10, 20, 30].map((time) => ({ time, path: `/${time}` }));
  it.each([
    ["keeps an older frame that still exists", { time: 20, path: "/20" }, true, 1],
    ["jumps to the newest when the old one is gone", { time: 5, path: "/5" }, true, 2],
    ["follows the newest when the user was on it", { time: 20, path: "/20" }, false, 2],
  ])("%s", (_name, previous, older, index) => {
    expect(frameAfterRefresh(frames, previous, older)).toBe(index);
  });
});
