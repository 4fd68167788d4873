import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { resetMapFeedClient } from "@/platform/map-feed-client";
import { resetNetworkClock } from "@/platform/network-clock";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { DEFAULT_ARRIVAL_THRESHOLDS } from "@/seismic/eew-intensity-estimate";
import { useAttentionStore } from "@/stores/attention";
import { useDashboardStore } from "@/stores/dashboard";
import { setCatalogueLoaderHooks } from "@/stores/dashboard-catalogue";
import { substituteDesktopSection } from "./earthquake-warnings";
import { applyWarningSection, type WarningEffects } from "./warning-application";
import { parseWolfxEewMessage, WOLFX_ATTRIBUTION, WOLFX_EEW_SOURCE } from "./wolfx-eew-parser";
import type { WarningRevision, WarningSection } from "./warning-types";

const played = vi.hoisted(() => [] as string[]);
vi.mock("./eew-cue-player", () => ({
  playEewCue: (cue: string) => {
    played.push(cue);
    return Promise.resolve();
  },
  stopEewCues: () => {},
}));

const ORIGIN = Date.parse("2024-01-01T07:10:10Z");

function section(data: WarningRevision | null, status: WarningSection["status"] = data ? "ready" : "empty"): WarningSection {
  return {
    status,
    data,
    source: { ...WOLFX_EEW_SOURCE },
    attribution: WOLFX_ATTRIBUTION,
    updatedAt: null,
    fetchedAt: null,
    freshness: "live",
    error: null,
  };
}

function cenc(receivedAt: number): WarningRevision {
  return parseWolfxEewMessage(
    {
      type: "cenc_eew",
      EventID: "cenc-1",
      ReportNum: 2,
      ReportTime: "2024-01-01 15:10:25",
      OriginTime: "2024-01-01 15:10:10",
      HypoCenter: "四川雅安市芦山县",
      Latitude: 30.3,
      Longitude: 102.9,
      Magunitude: 6.0,
      Depth: 14,
      MaxIntensity: 8,
    },
    receivedAt,
  )!;
}

function jma(fields: Record<string, unknown>): WarningRevision {
  return parseWolfxEewMessage(
    {
      type: "jma_eew",
      EventID: "20240101161010",
      Serial: 1,
      AnnouncedTime: "2024/01/01 16:10:30",
      OriginTime: "2024/01/01 16:10:10",
      Hypocenter: "石川県能登地方",
      Latitude: 37.5,
      Longitude: 137.2,
      Magunitude: 7.4,
      Depth: 10,
      MaxIntensity: "5強",
      isFinal: false,
      ...fields,
    },
    ORIGIN + 20_000,
  )!;
}

function effectsAt(now: () => number) {
  const log: string[] = [];
  const effects: WarningEffects = {
    now,
    displayContext: () => ({ location: null, scale: "jma", thresholds: DEFAULT_ARRIVAL_THRESHOLDS }),
    replayRunning: () => false,
    playCue: (cue) => log.push(`cue ${cue}`),
    raiseAttention: (attention) => log.push(`attention ${attention.tone} ${attention.label}`),
    revealWindow: () => log.push("reveal"),
  };
  return { effects, log };
}

describe("applying a section", () => {
  it("a CENC M 6.0 warning dropped from the feed 20 s after origin stays, stale, until origin + 220 s", () => {
    let now = ORIGIN + 20_000;
    const { effects, log } = effectsAt(() => now);
    let stored: WarningSection = section(null);
    const store = (next: WarningSection) => (stored = next);
    const record = cenc(ORIGIN + 15_000);
    applyWarningSection(null, section(record), store, effects);
    expect(log).toEqual(["cue eew-alert", "attention critical 有新的地震警报", "reveal"]);

    applyWarningSection(stored.data, section(null), store, effects);
    expect(stored).toMatchObject({ status: "stale", freshness: "stale", data: { sourceEventId: "cenc-1" } });
    now = ORIGIN + 219_999;
    applyWarningSection(stored.data, section(null), store, effects);
    expect(stored.status).toBe("stale");
    now = ORIGIN + 220_000;
    applyWarningSection(stored.data, section(null), store, effects);
    expect(stored).toMatchObject({ status: "empty", data: null });
    // Dropping a record plays nothing and is no news.
    expect(log).toHaveLength(3);
  });

  it.each([
    ["without a magnitude", { magnitude: null }],
    ["without coordinates", { latitude: null, longitude: null }],
  ])("a record %s is never held past its feed", (_label, missing) => {
    const now = ORIGIN + 20_000;
    const { effects } = effectsAt(() => now);
    let stored: WarningSection = section(null);
    const record = { ...cenc(ORIGIN + 15_000), ...missing } as WarningRevision;
    applyWarningSection(null, section(record), (next) => (stored = next), effects);
    applyWarningSection(stored.data, section(null), (next) => (stored = next), effects);
    expect(stored).toMatchObject({ status: "empty", data: null });
  });

  it("a cancel keeps its card for 10 s after it arrived, then lets go", () => {
    let now = ORIGIN + 30_000;
    const { effects } = effectsAt(() => now);
    let stored: WarningSection = section(null);
    const store = (next: WarningSection) => (stored = next);
    const cancel = { ...cenc(ORIGIN + 25_000), messageType: "cancel" } as WarningRevision;
    applyWarningSection(null, section(cancel), store, effects);
    applyWarningSection(stored.data, section(null), store, effects);
    expect(stored.status).toBe("stale");
    now = ORIGIN + 35_000;
    applyWarningSection(cancel, section(null), store, effects);
    expect(stored).toMatchObject({ status: "empty", data: null });
  });

  it("a forecast is news of the caution kind; the same report again is nothing", () => {
    const { effects, log } = effectsAt(() => ORIGIN + 25_000);
    const record = jma({});
    applyWarningSection(null, section(record), () => {}, effects);
    applyWarningSection(record, section({ ...record }), () => {}, effects);
    expect(log).toEqual(["cue eew-new", "attention caution 有新的地震预报", "reveal"]);
  });

  it("a test record plays no cue, reveals nothing and raises nothing", () => {
    const { effects, log } = effectsAt(() => ORIGIN + 25_000);
    applyWarningSection(null, section(jma({ isTraining: true, isWarn: true })), () => {}, effects);
    expect(log).toEqual([]);
  });

  it("no cue while a replay runs, but the news still shows", () => {
    const { effects, log } = effectsAt(() => ORIGIN + 25_000);
    applyWarningSection(null, section(jma({})), () => {}, { ...effects, replayRunning: () => true });
    expect(log).toEqual(["attention caution 有新的地震预报", "reveal"]);
  });
});

describe("the dashboard store on the desktop", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: ORIGIN + 20_000, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance", "requestAnimationFrame", "cancelAnimationFrame"] });
    resetNetworkClock();
    setActivePinia(createPinia());
  });

  afterEach(() => {
    useDashboardStore().stopEarthquakeWarningMonitoring();
    resetMapFeedClient();
    removeFakeBackend();
    played.length = 0;
    vi.useRealTimers();
  });

  it("monitoring subscribes to `eew`, stores its sections, and substitutes one while the line is down", async () => {
    const record = jma({ Serial: 3, isWarn: true, MaxIntensity: "6強" });
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: {
          value: [{ source: "eew", version: 4, health: { status: "ready", reason: null, frameTime: null }, data: section(record) as never }],
        },
        acknowledge_map_feed: { value: null },
        unsubscribe_map_feeds: { value: null },
        reveal_main_window_for_alert: { value: null },
      },
    });
    // The catalogue starts with the monitor; here it reaches nothing outside.
    setCatalogueLoaderHooks({ request: () => new Promise(() => {}), wolfxFeed: () => () => {} });
    const dashboard = useDashboardStore();
    dashboard.startEarthquakeWarningMonitoring("mock");
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf("subscribe_map_feeds")).toEqual([]);

    dashboard.startEarthquakeWarningMonitoring();
    await vi.advanceTimersByTimeAsync(0);
    expect((fake.callsOf("subscribe_map_feeds")[0] as { request: unknown }).request).toEqual({ consumerId: `feed-${ORIGIN + 20_000}-1`, sources: ["eew"] });
    expect(dashboard.earthquakeWarning.data?.revision).toBe(3);
    expect(dashboard.earthquakeWarningCard).toMatchObject({ messageMarker: "警", estimatedIntensity: "6+", epicenter: "石川県能登地方", revision: 3 });
    expect(dashboard.earthquakeEstimateEvents).toHaveLength(1);
    expect(played).toEqual(["eew-alert"]);
    // The sidebar's mark follows once the card has been painted.
    expect(useAttentionStore().indicators.earthquake).toBeNull();
    await vi.advanceTimersByTimeAsync(50);
    expect(useAttentionStore().indicators.earthquake).toEqual({ tone: "critical", label: "有新的地震警报" });
    // The window is brought forward only when the user asked for it.
    expect(fake.callsOf("reveal_main_window_for_alert")).toEqual([]);

    // The line drops: an interrupted envelope carries no section, and the substitute keeps the warning up as stale.
    const channel = Number((fake.callsOf("subscribe_map_feeds")[0] as { onUpdate: string }).onUpdate.split(":")[1]);
    fake.post(channel, { source: "eew", version: 5, health: { status: "interrupted", reason: "eew_disconnected", frameTime: null }, data: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(dashboard.earthquakeWarning).toMatchObject({
      status: "stale",
      data: { revision: 3 },
      error: substituteDesktopSection(Date.now()).error,
    });

    dashboard.stopEarthquakeWarningMonitoring();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf("unsubscribe_map_feeds")).toHaveLength(1);
    setCatalogueLoaderHooks({});
  });
});
