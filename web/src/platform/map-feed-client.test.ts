import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FeedHealth, MapFeedEnvelope } from "./contracts";
import { describeMapFeedHealth, mapFeedHealth, openMapFeedConsumer, resetMapFeedClient } from "./map-feed-client";
import { installFakeBackend, removeFakeBackend, type FakeBackend } from "./testing/fake-backend";

const T0 = 1_800_000_000_000;

const ready: FeedHealth = { status: "ready", reason: null, frameTime: null };

function envelope(version: number, source: MapFeedEnvelope["source"] = "eew", health = ready): MapFeedEnvelope {
  return { source, version, health: { ...health }, data: { version } as never };
}

function channelOf(fake: FakeBackend, call = 0): number {
  const args = fake.callsOf("subscribe_map_feeds")[call] as { onUpdate: string };
  return Number(args.onUpdate.replace("__CHANNEL__:", ""));
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers({ now: T0, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});

afterEach(() => {
  resetMapFeedClient();
  removeFakeBackend();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("opening a consumer", () => {
  it("subscribes with its id, sources and options over one shared channel, and acknowledges every envelope", async () => {
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: { value: [envelope(1)] },
        acknowledge_map_feed: { value: null },
        unsubscribe_map_feeds: { value: null },
      },
    });
    const eew: MapFeedEnvelope[] = [];
    const nied: MapFeedEnvelope[] = [];
    const closeEew = openMapFeedConsumer(["eew"], (e) => eew.push(e));
    const closeNied = openMapFeedConsumer(["nied"], (e) => nied.push(e), { niedSource: "auto", niedPgaEnabled: true });
    await settle();
    const requests = fake.callsOf("subscribe_map_feeds") as Array<{ request: Record<string, unknown>; onUpdate: string }>;
    expect(requests.map((call) => call.request)).toEqual([
      { consumerId: `feed-${T0}-1`, sources: ["eew"] },
      { consumerId: `feed-${T0}-2`, sources: ["nied"], niedSource: "auto", niedPgaEnabled: true },
    ]);
    expect(requests[0]?.onUpdate).toBe(requests[1]?.onUpdate);
    expect(eew.map((e) => e.version)).toEqual([1]);

    fake.post(channelOf(fake), envelope(2));
    fake.post(channelOf(fake), envelope(7, "nied"));
    await settle();
    expect(eew.map((e) => e.version)).toEqual([1, 2]);
    expect(nied.map((e) => e.version)).toEqual([7]);
    expect(fake.callsOf("acknowledge_map_feed")).toEqual([
      { channelId: channelOf(fake), version: 2 },
      { channelId: channelOf(fake), version: 7 },
    ]);

    closeEew();
    closeNied();
    await settle();
    expect(fake.callsOf("unsubscribe_map_feeds")).toEqual([{ consumerId: `feed-${T0}-1` }, { consumerId: `feed-${T0}-2` }]);
    // The last close dropped the channel: the next consumer has a new one.
    openMapFeedConsumer(["eew"], () => {});
    await settle();
    expect(channelOf(fake, 2)).not.toBe(channelOf(fake, 0));
  });

  it("a consumer closed while subscribing unsubscribes on the reply and never becomes ready", async () => {
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: { value: [envelope(1)], delayMs: 100 },
        unsubscribe_map_feeds: { value: null },
      },
    });
    const received: MapFeedEnvelope[] = [];
    const close = openMapFeedConsumer(["eew"], (e) => received.push(e));
    await vi.advanceTimersByTimeAsync(50);
    close();
    await vi.advanceTimersByTimeAsync(10);
    expect(fake.calls.map((call) => call.name)).toEqual(["subscribe_map_feeds"]);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.calls.map((call) => call.name)).toEqual(["subscribe_map_feeds", "unsubscribe_map_feeds"]);
    expect(received).toEqual([]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fake.callsOf("renew_map_feed_subscription")).toEqual([]);
  });

  it("33 envelopes before the reply: the buffer is emptied, it subscribes again and only later envelopes follow the initial ones", async () => {
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: [
          { value: [envelope(1)], delayMs: 100 },
          { value: [envelope(40)], delayMs: 100 },
        ],
        acknowledge_map_feed: { value: null },
      },
    });
    const received: number[] = [];
    openMapFeedConsumer(["eew"], (e) => received.push(e.version));
    await settle();
    for (let version = 2; version <= 34; version += 1) fake.post(channelOf(fake), envelope(version));
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.callsOf("subscribe_map_feeds")).toHaveLength(2);
    // Arrives while the second subscription is in flight: buffered, then delivered in version order.
    fake.post(channelOf(fake), envelope(42));
    fake.post(channelOf(fake), envelope(41));
    await vi.advanceTimersByTimeAsync(100);
    expect(received).toEqual([40, 41, 42]);
    fake.post(channelOf(fake), envelope(43));
    await settle();
    expect(received).toEqual([40, 41, 42, 43]);
    expect(fake.callsOf("acknowledge_map_feed")).toHaveLength(36);
  });
});

describe("the version rule", () => {
  it("drops an older or equal version unless an interruption came between", async () => {
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: { value: [envelope(5)] },
        acknowledge_map_feed: { value: null },
        renew_map_feed_subscription: [{ error: "hub unavailable" }, { value: true }],
      },
    });
    const received: Array<[number, unknown]> = [];
    openMapFeedConsumer(["eew"], (e) => received.push([e.version, e.data === null ? null : "data"]));
    await settle();
    fake.post(channelOf(fake), envelope(5));
    fake.post(channelOf(fake), envelope(4));
    await settle();
    expect(received).toEqual([[5, "data"]]);

    // A failed renewal interrupts the source and subscribes again: the same version passes once more.
    await vi.advanceTimersByTimeAsync(15_000);
    expect(received).toEqual([[5, "data"], [-1, null], [5, "data"]]);
    expect(fake.callsOf("subscribe_map_feeds")).toHaveLength(2);
    fake.post(channelOf(fake), envelope(5));
    await settle();
    expect(received).toHaveLength(3);
  });

  it("a renewal answered false forgets the versions, so any version is delivered again", async () => {
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: [{ value: [envelope(9)] }, { value: [] }],
        acknowledge_map_feed: { value: null },
        renew_map_feed_subscription: { value: false },
      },
    });
    const received: number[] = [];
    openMapFeedConsumer(["eew"], (e) => received.push(e.version));
    await settle();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(fake.callsOf("subscribe_map_feeds")).toHaveLength(2);
    fake.post(channelOf(fake), envelope(3));
    await settle();
    expect(received).toEqual([9, 3]);
  });

  it("a failed subscription interrupts the sources and tries again 2 s later", async () => {
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: [{ error: "Invalid feed subscription" }, { value: [envelope(2)] }],
      },
    });
    const received: MapFeedEnvelope[] = [];
    openMapFeedConsumer(["eew", "catalogue"], (e) => received.push(e));
    await settle();
    expect(received).toEqual([
      { source: "eew", version: -1, data: null, partial: true, health: { status: "interrupted", reason: "disconnected", frameTime: null } },
      { source: "catalogue", version: -1, data: null, partial: true, health: { status: "interrupted", reason: "disconnected", frameTime: null } },
    ]);
    expect(mapFeedHealth.eew).toEqual({ status: "interrupted", reason: "disconnected", frameTime: null });
    await vi.advanceTimersByTimeAsync(1_999);
    expect(fake.callsOf("subscribe_map_feeds")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf("subscribe_map_feeds")).toHaveLength(2);
    expect(received.at(-1)?.version).toBe(2);
    expect(mapFeedHealth.eew).toEqual(ready);
  });

  it("a failing callback is logged and the other consumers still receive the envelope", async () => {
    const fake = installFakeBackend({ commands: { subscribe_map_feeds: { value: [] }, acknowledge_map_feed: { value: null } } });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const received: number[] = [];
    openMapFeedConsumer(["eew"], () => {
      throw new Error("broken view");
    });
    openMapFeedConsumer(["eew"], (e) => received.push(e.version));
    await settle();
    fake.post(channelOf(fake), envelope(3));
    await settle();
    expect(received).toEqual([3]);
    expect(logged.mock.calls[0]?.[0]).toBe("Map feed consumer failed");
  });
});

describe("the channel", () => {
  it("retries a failed acknowledgement every 250 ms while the channel is current, and ignores a dropped channel", async () => {
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: { value: [] },
        acknowledge_map_feed: [{ error: "busy" }, { error: "busy" }, { value: null }],
        unsubscribe_map_feeds: { value: null },
      },
    });
    const received: number[] = [];
    const close = openMapFeedConsumer(["eew"], (e) => received.push(e.version));
    await settle();
    const first = channelOf(fake);
    fake.post(first, envelope(1));
    await vi.advanceTimersByTimeAsync(600);
    expect(fake.callsOf("acknowledge_map_feed")).toEqual([
      { channelId: first, version: 1 },
      { channelId: first, version: 1 },
      { channelId: first, version: 1 },
    ]);
    close();
    openMapFeedConsumer(["eew"], (e) => received.push(e.version));
    await settle();
    expect(channelOf(fake, 1)).not.toBe(first);
    fake.post(first, envelope(2));
    await settle();
    expect(received).toEqual([1]);
    expect(fake.callsOf("acknowledge_map_feed")).toHaveLength(3);
  });

  it("keeps one acknowledgement retry per source, for its newest failed version, however many envelopes failed", async () => {
    const fake = installFakeBackend({
      commands: { subscribe_map_feeds: { value: [] }, acknowledge_map_feed: { error: "busy" }, unsubscribe_map_feeds: { value: null } },
    });
    openMapFeedConsumer(["eew", "nied"], () => {});
    await settle();
    const on = channelOf(fake);
    // A minute of envelopes at 1 Hz whose acknowledgements all fail.
    for (let second = 1; second <= 60; second += 1) {
      fake.post(on, envelope(second));
      fake.post(on, envelope(1_000 + second, "nied"));
      await vi.advanceTimersByTimeAsync(1_000);
    }
    const before = fake.callsOf("acknowledge_map_feed").length;
    await vi.advanceTimersByTimeAsync(1_000);
    const retries = fake.callsOf("acknowledge_map_feed").slice(before) as Array<{ version: number }>;
    // Four rounds of 250 ms, each for the newest version of each source.
    expect(retries.map((call) => call.version)).toEqual([60, 1_060, 60, 1_060, 60, 1_060, 60, 1_060]);
  });

  it("replaces a source's health only when status, reason or frame time change", async () => {
    const fake = installFakeBackend({ commands: { subscribe_map_feeds: { value: [] }, acknowledge_map_feed: { value: null } } });
    openMapFeedConsumer(["nied"], () => {});
    await settle();
    fake.post(channelOf(fake), envelope(1, "nied", { status: "ready", reason: null, frameTime: null }));
    await settle();
    const first = mapFeedHealth.nied;
    fake.post(channelOf(fake), envelope(2, "nied", { status: "ready", reason: null, frameTime: null }));
    await settle();
    expect(mapFeedHealth.nied).toBe(first);
    fake.post(channelOf(fake), envelope(3, "nied", { status: "stale", reason: "stale", frameTime: null }));
    // An older version does not take the health back.
    fake.post(channelOf(fake), envelope(2, "nied", { status: "ready", reason: null, frameTime: null }));
    await settle();
    expect(mapFeedHealth.nied).toEqual({ status: "stale", reason: "stale", frameTime: null });
  });
});

describe("status lines", () => {
  it("an empty source list gives one line", () => {
    expect(describeMapFeedHealth([])).toEqual(["未启用台站数据源"]);
  });

  it("one line per source that is not ready", () => {
    mapFeedHealth.nied = { status: "ready", reason: null, frameTime: null };
    mapFeedHealth.trem = { status: "pending", reason: null, frameTime: null };
    mapFeedHealth.snet = { status: "stale", reason: "stale", frameTime: null };
    mapFeedHealth.kma = { status: "interrupted", reason: "disconnected", frameTime: null };
    mapFeedHealth.catalogue = { status: "request-failed", reason: null, frameTime: null };
    expect(describeMapFeedHealth(["nied", "trem", "palert", "snet", "kma", "catalogue"])).toEqual([
      "TREM · 正在连接",
      "P Alert · 正在连接",
      "S-net · 数据已过期",
      "KMA PEWS · 连接或更新异常",
      "地震目录 · 连接或更新异常",
    ]);
    mapFeedHealth.eew = { status: "stale", reason: "wolfx_disconnected", frameTime: null };
    expect(describeMapFeedHealth(["eew"])).toEqual(["EEW · Wolfx 线路中断；dmdata 已连接，但未覆盖当前预警"]);
    mapFeedHealth.eew = { status: "interrupted", reason: "eew_disconnected", frameTime: null };
    expect(describeMapFeedHealth(["eew"])).toEqual(["EEW · 可用的预警线路均已断开"]);
  });
});

describe("visibility", () => {
  it("subscribes again when the document becomes visible; the version rule filters what comes twice", async () => {
    const fake = installFakeBackend({ commands: { subscribe_map_feeds: { value: [envelope(6)] }, acknowledge_map_feed: { value: null } } });
    const received: number[] = [];
    openMapFeedConsumer(["eew"], (e) => received.push(e.version));
    await settle();
    document.dispatchEvent(new Event("visibilitychange"));
    await settle();
    expect(fake.callsOf("subscribe_map_feeds")).toHaveLength(2);
    expect(received).toEqual([6]);
  });
});
