import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, removeFakeBackend } from "./testing/fake-backend";
import type { NetworkTimeSnapshot } from "./contracts";
import {
  applyNetworkTimeSample,
  chooseAgreeingSample,
  INVALID_TIMESTAMP,
  NATIVE_SNAPSHOT_TOO_LATE,
  networkClockSnapshot,
  networkNow,
  readNativeNetworkClock,
  resetNetworkClock,
  SAMPLES_DISAGREE,
  startNetworkClock,
  syncBrowserNetworkClock,
  syncNetworkClock,
} from "./network-clock";

const T0 = 1_800_000_000_000;

const snapshot = (unixMilliseconds: number, revision: number, extra: Partial<NetworkTimeSnapshot> = {}): NetworkTimeSnapshot => ({
  unixMilliseconds,
  source: "ntp.ntsc.ac.cn",
  synchronized: true,
  synchronizedAtUnixMilliseconds: unixMilliseconds,
  correctionMilliseconds: 0,
  revision,
  strategy: "auto",
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers({ now: T0, toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
  resetNetworkClock();
});

afterEach(() => {
  removeFakeBackend();
  resetNetworkClock();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("reading the clock", () => {
  it("starts on the system time, unsynchronised", () => {
    vi.advanceTimersByTime(250);
    expect(networkNow()).toBe(T0 + 250);
    expect(networkClockSnapshot()).toMatchObject({ source: "system-fallback", synchronized: false, synchronizedAtUnixMilliseconds: null, strategy: "auto" });
  });

  it("after synchronisation, a snapshot 5 s ahead has moved the clock by 100 ms one second later, and never jumps", () => {
    applyNetworkTimeSample(snapshot(T0 + 2_000, 1));
    expect(networkNow()).toBe(T0 + 2_000);
    applyNetworkTimeSample(snapshot(T0 + 5_000, 2));
    expect(networkNow()).toBe(T0 + 2_000);
    expect(networkClockSnapshot().correctionMilliseconds).toBe(3_000);
    let previous = networkNow();
    for (let step = 0; step < 100; step += 1) {
      vi.advanceTimersByTime(10);
      const now = networkNow();
      expect(now - previous).toBeLessThanOrEqual(11);
      previous = now;
    }
    expect(networkNow()).toBe(T0 + 2_000 + 1_000 + 100);
    expect(networkClockSnapshot().correctionMilliseconds).toBe(2_900);
    vi.advanceTimersByTime(60_000);
    expect(networkNow()).toBe(T0 + 5_000 + 61_000);
  });

  it("slews a correction backwards too", () => {
    applyNetworkTimeSample(snapshot(T0, 1));
    applyNetworkTimeSample(snapshot(T0 - 400, 2));
    vi.advanceTimersByTime(1_000);
    expect(networkNow()).toBe(T0 + 1_000 - 100);
  });
});

describe("applying a sample", () => {
  it.each([0, -5, Number.NaN, Number.POSITIVE_INFINITY])("refuses the time %s", (value) => {
    expect(() => applyNetworkTimeSample(snapshot(value, 1))).toThrow(INVALID_TIMESTAMP);
  });

  it("refuses a time that is not a number", () => {
    expect(() => applyNetworkTimeSample(snapshot("1" as never, 1))).toThrow(INVALID_TIMESTAMP);
  });

  it("ignores an unsynchronised sample once synchronised, and a lower revision", () => {
    applyNetworkTimeSample(snapshot(T0 + 500, 5));
    applyNetworkTimeSample(snapshot(T0 + 90_000, 6, { synchronized: false }));
    applyNetworkTimeSample(snapshot(T0 + 90_000, 4));
    expect(networkClockSnapshot()).toMatchObject({ unixMilliseconds: T0 + 500, revision: 5, correctionMilliseconds: 0 });
  });

  // The page's own clock fell behind the same calibration (a suspended page): it catches up at once.
  it("a repeat of the same revision moves the clock only when more than 1 s ahead", () => {
    applyNetworkTimeSample(snapshot(T0, 3));
    applyNetworkTimeSample(snapshot(T0 + 900, 3));
    expect(networkClockSnapshot().correctionMilliseconds).toBe(0);
    applyNetworkTimeSample(snapshot(T0 - 3_000, 3));
    expect(networkClockSnapshot().correctionMilliseconds).toBe(0);
    applyNetworkTimeSample(snapshot(T0 + 1_500, 3, { correctionMilliseconds: 40 }));
    expect(networkNow()).toBe(T0 + 1_500);
    expect(networkClockSnapshot().correctionMilliseconds).toBe(40);
  });

  it("aims at the back end's time plus its own correction still to come", () => {
    applyNetworkTimeSample(snapshot(T0, 1));
    applyNetworkTimeSample(snapshot(T0, 2, { correctionMilliseconds: 300 }));
    expect(networkClockSnapshot().correctionMilliseconds).toBe(300);
  });
});

describe("the desktop", () => {
  it("a native round trip of 1,200 ms is ignored; one of 400 ms is applied with 200 ms added", async () => {
    const fake = installFakeBackend({
      commands: {
        get_network_time: [
          { value: snapshot(T0 + 10_000, 1), delayMs: 1_200 },
          { value: snapshot(T0 + 10_000 + 1_200, 1), delayMs: 400 },
        ],
      },
    });
    const late = readNativeNetworkClock();
    const lateOutcome = late.then(() => "applied", (error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(1_200);
    expect(await lateOutcome).toBe(NATIVE_SNAPSHOT_TOO_LATE);
    expect(networkClockSnapshot().synchronized).toBe(false);

    const timely = readNativeNetworkClock();
    await vi.advanceTimersByTimeAsync(400);
    await timely;
    // Read when it arrived: the back end's time, half the round trip and nothing more.
    expect(networkNow()).toBe(T0 + 10_000 + 1_200 + 200);
    expect(networkClockSnapshot()).toMatchObject({ synchronized: true, revision: 1 });
    expect(fake.callsOf("get_network_time")).toHaveLength(2);
  });

  it("a synchronisation reads, synchronises the back end, reads again and reports the strategy", async () => {
    const fetches: string[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      fetches.push(`${init.method} ${url} ${String(init.body)}`);
      return new Response("{}", { status: 200 });
    });
    const fake = installFakeBackend({
      commands: {
        get_network_time: [{ value: snapshot(T0, 1) }, { value: snapshot(T0 + 3_000, 2) }],
        sync_network_time: { value: snapshot(T0 + 3_000, 2, { strategy: "china" }) },
      },
    });
    const result = await syncNetworkClock("china", false);
    expect(fake.calls.filter((call) => call.kind === "invoke").map((call) => call.name)).toEqual([
      "get_network_time",
      "sync_network_time",
      "get_network_time",
    ]);
    expect(fake.callsOf("sync_network_time")).toEqual([{ strategy: "china", force: false }]);
    expect(result).toMatchObject({ unixMilliseconds: T0, correctionMilliseconds: 3_000, revision: 2 });
    expect(fetches).toEqual(['PUT https://api.quorvel.com/v1/system/network-time-strategy {"strategy":"china"}']);
  });

  it("a late read after the synchronisation is read again before the strategy is reported", async () => {
    const fetches: string[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      fetches.push(`${init.method} ${url}`);
      return new Response("{}", { status: 200 });
    });
    const fake = installFakeBackend({
      commands: {
        get_network_time: [
          { value: snapshot(T0, 1) },
          { value: snapshot(T0 + 3_000, 2), delayMs: 1_200 },
          { value: snapshot(T0 + 3_000, 2) },
        ],
        sync_network_time: { value: snapshot(T0 + 3_000, 2, { strategy: "china" }) },
      },
    });
    const outcome = syncNetworkClock("china", false);
    await vi.advanceTimersByTimeAsync(1_300);
    await outcome;
    expect(fake.callsOf("get_network_time")).toHaveLength(3);
    expect(networkClockSnapshot()).toMatchObject({ synchronized: true, revision: 2 });
    expect(fetches).toEqual(["PUT https://api.quorvel.com/v1/system/network-time-strategy"]);
  });

  it("a failed back-end synchronisation answers the current snapshot", async () => {
    installFakeBackend({ commands: { get_network_time: { value: snapshot(T0 + 50, 1) }, sync_network_time: { error: "all time sources failed" } } });
    const result = await syncNetworkClock("international");
    expect(result).toMatchObject({ unixMilliseconds: T0 + 50, synchronized: true, strategy: "auto", revision: 1 });
  });

  it("the loop synchronises once, then only reads the back end's clock every 30 s", async () => {
    vi.stubGlobal("fetch", async () => new Response("{}"));
    const fake = installFakeBackend({
      commands: { get_network_time: { value: snapshot(T0, 1) }, sync_network_time: { value: snapshot(T0, 1) } },
    });
    startNetworkClock("international");
    startNetworkClock("china");
    await vi.advanceTimersByTimeAsync(0);
    const invoked = () => fake.calls.filter((call) => call.kind === "invoke").map((call) => call.name);
    expect(invoked()).toEqual(["get_network_time", "sync_network_time", "get_network_time"]);
    expect(fake.callsOf("sync_network_time")).toEqual([{ strategy: "international", force: false }]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(invoked().slice(3)).toEqual(["get_network_time", "get_network_time"]);
  });
});

describe("Web Preview", () => {
  // A Wolfx time endpoint: each call answers the next status (the last repeating).
  function wolfx(statuses: number[]) {
    const asked: string[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      asked.push(`${url} ${init.cache}`);
      const status = statuses[Math.min(asked.length - 1, statuses.length - 1)]!;
      return new Response(JSON.stringify({ timestamp: Date.now() + 4_000 }), { status });
    });
    return asked;
  }

  it("three uncached samples; none answered is reported as such", async () => {
    const asked = wolfx([503]);
    await expect(syncBrowserNetworkClock()).rejects.toThrow("No network time samples available");
    expect(asked).toEqual(Array(3).fill("https://api.wolfx.jp/ntp.json no-store"));
  });

  it("the loop retries every 30 s until a synchronisation succeeds, then stops; coming online again asks nothing more", async () => {
    const asked = wolfx([503, 503, 503, 200]);
    startNetworkClock("auto");
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toHaveLength(3);
    expect(networkClockSnapshot().synchronized).toBe(false);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(asked).toHaveLength(6);
    expect(networkClockSnapshot()).toMatchObject({ synchronized: true, source: "https://api.wolfx.jp/ntp.json" });
    await vi.advanceTimersByTimeAsync(120_000);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toHaveLength(6);
  });

  it("coming online less than 30 s after an attempt asks nothing; the next try waits for the timer", async () => {
    const asked = wolfx([503]);
    startNetworkClock("auto");
    await vi.advanceTimersByTimeAsync(0);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(29_000);
    expect(asked).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked).toHaveLength(6);
  });
});

describe("choosing among browser samples", () => {
  const sample = (offset: number, delay: number) => ({ time: T0 + offset, delay, takenAt: 0 });

  it.each([
    ["0/100/900: the faster of the first two", [sample(0, 80), sample(100, 30), sample(900, 10)], 1],
    ["ties go to the first group and the first fastest", [sample(0, 30), sample(300, 5), sample(200, 30)], 0],
    ["one sample agrees with itself", [sample(0, 30)], 0],
  ] as const)("%s", (_, samples, chosen) => {
    expect(chooseAgreeingSample(samples, 0)).toBe(samples[chosen]);
  });

  it.each([
    ["0/400/900", [sample(0, 1), sample(400, 1), sample(900, 1)]],
    ["two that differ", [sample(0, 1), sample(251, 1)]],
  ])("%s disagree", (_, samples) => {
    expect(() => chooseAgreeingSample(samples, 0)).toThrow(SAMPLES_DISAGREE);
  });
});
