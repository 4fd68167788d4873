import { describe, expect, it } from "vitest";
import type { MapFeedEnvelope } from "@/platform/contracts";
import { loadNiedStationList } from "../station-lists";
import { syntheticNiedStationList } from "../testing/synthetic-stations";
import { feedBarModel, isolatedFeedBar } from "./feed-bar";
import type { FeedStatus } from "./feed-status";
import { StationFeedController } from "./station-feed-controller";

// Local clock times, as the bar shows them.
const AT = new Date(2026, 11, 15, 9, 5, 7).getTime();

describe("the feed bar", () => {
  const statuses: Record<string, FeedStatus> = {
    trem: { state: "live", updatedAt: AT, liveCount: 3 },
    palert: { state: "pending", updatedAt: null, liveCount: 0 },
    kma: { state: "stale", updatedAt: AT - 61_000, liveCount: 0 },
    snet: { state: "interrupted", updatedAt: AT - 2_000, liveCount: 0 },
  };

  it("counts the live stations and gives each enabled source its frame time and state", () => {
    const model = feedBarModel({ sources: ["trem", "palert", "kma", "snet"], status: (source) => statuses[source]!, liveCount: 3, isolated: false });
    expect(model.count).toBe("3 个实时台站");
    expect(model.entries.map((e) => `${e.label}|${e.time}|${e.state}|${e.title}`)).toEqual([
      "TREM|09:05:07|live|TREM · 数据更新时间 2026-12-15 09:05:07 · 实时",
      "P-Alert|—|pending|P-Alert · 数据更新时间 — · 等待数据",
      "KMA|09:04:06|stale|KMA · 数据更新时间 2026-12-15 09:04:06 · 数据已过期",
      "S-Net|09:05:05|interrupted|S-Net · 数据更新时间 2026-12-15 09:05:05 · 更新受阻",
    ]);
  });

  it("during a replay shows no count and every source isolated", () => {
    const model = isolatedFeedBar(["nied", "trem"]);
    expect([model.count, ...model.entries.map((e) => `${e.label}|${e.time}|${e.state}`)]).toEqual(["— 个实时台站", "NIED|—|isolated", "TREM|—|isolated"]);
  });
});

describe("a source's frame time", { timeout: 30_000 }, () => {
  const NOW = Date.parse("2026-12-15T01:00:00Z");
  function trem(offsetMs: number): MapFeedEnvelope {
    return {
      source: "trem",
      version: 1,
      health: { status: "ready", reason: null, frameTime: null, partial: false },
      data: { frameTime: new Date(NOW + offsetMs).toISOString(), payload: { stations: {} }, stationMetadata: null },
    } as unknown as MapFeedEnvelope;
  }
  const controller = () =>
    new StationFeedController({
      road: "desktop",
      nied: loadNiedStationList(syntheticNiedStationList()),
      snet: [],
      lists: { tremMetadata: null, tremBuiltIn: new Map(), palertBuiltIn: new Map() },
      endpoints: { apiBase: "", nied: { lmoni: "", kmoni: "" }, yahoo: "", trem: [], tremResources: [], palert: "" },
      settings: () => ({ sources: ["trem"], niedSource: "lmoni", colourMode: "intensity", showZeroIcons: false }),
      now: () => NOW,
      onChange: () => undefined,
    });

  it.each([
    ["10 s old", -10_000, -10_000],
    ["5 s ahead", 5_000, 5_000],
    ["6 s ahead", 6_000, null],
  ])("%s", (_name, offset, recorded) => {
    const feeds = controller();
    feeds.onEnvelope(trem(offset));
    const at = feeds.latestFrame("trem");
    expect(at === null ? null : at - NOW).toBe(recorded);
    expect(feeds.status("trem").state).toBe(recorded === null ? "pending" : "live");
  });

  it("keeps the last believable frame when a later one is stamped too far ahead", () => {
    const feeds = controller();
    feeds.onEnvelope(trem(-1_000));
    feeds.onEnvelope(trem(60_000));
    expect(feeds.latestFrame("trem")! - NOW).toBe(-1_000);
  });
});
