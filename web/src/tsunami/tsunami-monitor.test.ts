import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSocket, dmdataBulletin, jsonResponse, relayMessage } from "./testing/monitor-fakes";
import { reconnectDelay, startTsunamiMonitor, type TsunamiMonitor } from "./tsunami-monitor";
import type { MonitorState } from "./tsunami-types";

const START = Date.parse("2026-07-15T03:00:00Z");

interface Harness {
  monitor: TsunamiMonitor;
  states: MonitorState[];
  sockets: FakeSocket[];
  socketTimes: number[];
  last(): MonitorState;
}

function harness(options: { dmdataConnected?: boolean; snapshot?: unknown; random?: () => number } = {}): Harness {
  const states: MonitorState[] = [];
  const sockets: FakeSocket[] = [];
  const socketTimes: number[] = [];
  const monitor = startTsunamiMonitor({
    sandbox: false,
    dmdataConnected: options.dmdataConnected ?? false,
    onState: (state) => states.push(state),
    fetcher: async () => jsonResponse(options.snapshot ?? { type: "jma_tsunami", status: "uninitialized", trusted: false }),
    currentFetcher: async () => "[]",
    socketFactory: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      socketTimes.push(Date.now());
      return socket;
    },
    random: options.random ?? (() => 0),
    events: null,
    documentEvents: null,
  });
  return { monitor, states, sockets, socketTimes, last: () => states[states.length - 1]! };
}

function notificationIds(states: MonitorState[]): string[] {
  return [...new Set(states.map((state) => state.notification?.bulletin.id).filter((id): id is string => !!id))];
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("tsunami monitor", () => {
  it.each([
    ["DMDATA connected: the relay bulletin is held", true],
    ["DMDATA not connected: the relay bulletin shows first", false],
  ])("a relay and a DMDATA bulletin of one issue 1 s apart: DMDATA shown, one notification (%s)", async (_name, connected) => {
    const h = harness({ dmdataConnected: connected });
    await vi.advanceTimersByTimeAsync(0);
    h.sockets[0]!.open();
    const issuedAt = new Date(START - 60_000).toISOString();
    h.sockets[0]!.send(relayMessage({ now: Date.now(), issuedAt }));
    await vi.advanceTimersByTimeAsync(1_000);
    h.monitor.ingest(dmdataBulletin({ issuedAt, receivedAt: new Date().toISOString() }));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.last().bulletin?.source).toBe("dmdata");
    expect(notificationIds(h.states)).toHaveLength(1);
    expect(h.last().history.map((item) => item.source)).toEqual(["dmdata", "wolfx"]);
    h.monitor.dispose();
  });

  it("applies a held relay bulletin after 3 s when no DMDATA bulletin comes, and at once when DMDATA goes", async () => {
    const h = harness({ dmdataConnected: true });
    await vi.advanceTimersByTimeAsync(0);
    h.sockets[0]!.open();
    h.sockets[0]!.send(relayMessage({ now: Date.now(), issuedAt: new Date(START - 10_000).toISOString() }));
    await vi.advanceTimersByTimeAsync(2_999);
    expect(h.last().bulletin).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.last().bulletin?.id).toBe("wolfx:r1");
    h.sockets[0]!.send(relayMessage({ now: Date.now(), id: "r2", issuedAt: new Date(START).toISOString() }));
    h.monitor.setDmdataConnected(false);
    expect(h.last().bulletin?.id).toBe("wolfx:r2");
    h.monitor.dispose();
  });

  it("marks the relay unconfirmed once its trust window passes", async () => {
    const h = harness();
    await vi.advanceTimersByTimeAsync(0);
    h.sockets[0]!.open();
    h.sockets[0]!.send(relayMessage({ now: Date.now(), issuedAt: new Date(START).toISOString(), trustedForMs: 20_000 }));
    expect(h.last().relayUnconfirmed).toBe(false);
    expect(h.last().bulletin?.source).toBe("wolfx");
    await vi.advanceTimersByTimeAsync(20_001);
    expect(h.last().relayUnconfirmed).toBe(true);
    expect(h.last().bulletin?.id).toBe("wolfx:r1");
    h.monitor.dispose();
  });

  it("keeps the bulletin when another event's bulletin is withdrawn", () => {
    const h = harness();
    h.monitor.ingest(dmdataBulletin({ issuedAt: new Date(START).toISOString() }));
    h.monitor.ingest(
      dmdataBulletin({ id: "dmdata:2", issuedAt: new Date(START + 1000).toISOString(), eventIds: ["20260101000000"], withdrawn: true, areas: [] }),
    );
    expect(h.last().bulletin?.id).toBe("dmdata:1");
    h.monitor.ingest(dmdataBulletin({ id: "dmdata:3", issuedAt: new Date(START + 2000).toISOString(), withdrawn: true, areas: [] }));
    expect(h.last().bulletin?.id).toBe("dmdata:3");
    expect(h.last().changes).toEqual([]);
    h.monitor.dispose();
  });

  it.each([
    ["an unknown status", { type: "jma_tsunami", status: "x", trusted: true }, "Invalid Wolfx tsunami status"],
    [
      "an unknown area level",
      relayMessage({ now: START, issuedAt: new Date(START).toISOString(), areas: [{ name: "A", level: "big" }] }),
      "Invalid Wolfx tsunami area",
    ],
    [
      "an active state with forecasts only",
      relayMessage({ now: START, issuedAt: new Date(START).toISOString(), areas: [{ name: "A", level: "forecast" }] }),
      "Incomplete Wolfx tsunami areas",
    ],
  ])("rejects a relay message with %s, keeping the bulletin", async (_name, message, error) => {
    const h = harness();
    h.monitor.ingest(dmdataBulletin({ issuedAt: new Date(START - 5000).toISOString() }));
    await vi.advanceTimersByTimeAsync(0);
    h.sockets[0]!.open();
    h.sockets[0]!.send(message);
    expect(h.last().error).toBe(error);
    expect(h.last().bulletin?.id).toBe("dmdata:1");
    h.monitor.dispose();
  });

  it("reconnects after 1, 2, 4 … 30 s, each plus at most 300 ms", async () => {
    for (const random of [0, 0.9999]) {
      vi.setSystemTime(START);
      const h = harness({ random: () => random });
      const expected = [1000, 2000, 4000, 8000, 16000, 30000, 30000].map((ms) => ms + (random === 0 ? 0 : 300));
      for (let index = 0; index < expected.length; index++) {
        const socket = h.sockets[index]!;
        socket.close();
        const closedAt = Date.now();
        await vi.advanceTimersByTimeAsync(expected[index]! - 1);
        expect(h.sockets).toHaveLength(index + 1);
        await vi.advanceTimersByTimeAsync(1);
        expect(h.sockets).toHaveLength(index + 2);
        expect(h.socketTimes[index + 1]! - closedAt).toBe(expected[index]);
      }
      // An open resets the back-off.
      h.sockets[h.sockets.length - 1]!.open();
      h.sockets[h.sockets.length - 1]!.close();
      const closedAt = Date.now();
      await vi.advanceTimersByTimeAsync(1000 + (random === 0 ? 0 : 300));
      expect(h.socketTimes[h.socketTimes.length - 1]! - closedAt).toBe(1000 + (random === 0 ? 0 : 300));
      h.monitor.dispose();
    }
  });

  it("closes a socket that does not open within 15 s and tries again", async () => {
    const h = harness();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(h.sockets[0]!.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sockets[0]!.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.sockets).toHaveLength(2);
    h.monitor.dispose();
  });

  it("keeps delays within their bounds", () => {
    expect([0, 1, 2, 5, 6, 40].map((n) => reconnectDelay(n, () => 0))).toEqual([1000, 2000, 4000, 30000, 30000, 30000]);
    expect(reconnectDelay(0, () => 0.9999999)).toBe(1300);
  });

  it("reads the snapshot on start as history, without a notification", async () => {
    const h = harness({ snapshot: relayMessage({ now: START, issuedAt: new Date(START - 30_000).toISOString() }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.last().bulletin?.id).toBe("wolfx:r1");
    expect(h.last().historyOk).toBe(true);
    expect(h.last().loading).toBe(false);
    expect(h.last().notification).toBeNull();
    h.monitor.dispose();
  });

  it.each([
    ["within the window", -60_000, true],
    ["too old", -181_000, false],
    ["from the future", 31_000, false],
  ])("notifies a news bulletin %s", (_name, offset, notified) => {
    const h = harness();
    const issuedAt = new Date(START + offset).toISOString();
    h.monitor.ingest(dmdataBulletin({ issuedAt, receivedAt: issuedAt }));
    expect(h.last().notification !== null).toBe(notified);
    h.monitor.dispose();
  });

  it("ignores a bulletin id seen before and an older bulletin", () => {
    const h = harness();
    h.monitor.ingest(dmdataBulletin({ id: "dmdata:2", issuedAt: new Date(START).toISOString() }));
    h.monitor.ingest(dmdataBulletin({ id: "dmdata:1", issuedAt: new Date(START - 1000).toISOString() }));
    expect(h.last().bulletin?.id).toBe("dmdata:2");
    expect(h.last().history).toHaveLength(2);
    const count = h.states.length;
    h.monitor.ingest(dmdataBulletin({ id: "dmdata:2", issuedAt: new Date(START + 5000).toISOString() }));
    expect(h.states.length).toBe(count);
    h.monitor.dispose();
  });
});
