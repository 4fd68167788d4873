import { afterEach, describe, expect, it, vi } from "vitest";
import { WebSocket as NodeWebSocket, WebSocketServer } from "ws";
import { subscribeEarthquakeWarnings } from "@/eew/earthquake-warnings";
import type { WarningSection } from "@/eew/warning-types";
import { createWolfxSocket, WOLFX_TEXTS, wolfxReconnectBackoff, type WolfxSocketLike } from "./wolfx-socket";

// ---------------------------------------------------------------- a real server on 127.0.0.1

interface LocalServer {
  url: string;
  received: Array<{ text: string; at: number }>;
  send(text: string): void;
  closeClients(): void;
  stop(): Promise<void>;
}

async function startServer(): Promise<LocalServer> {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise<void>((resolve) => server.once("listening", () => resolve()));
  const received: LocalServer["received"] = [];
  server.on("connection", (socket) => {
    socket.on("message", (data) => received.push({ text: String(data), at: Date.now() }));
  });
  const port = (server.address() as { port: number }).port;
  return {
    url: `ws://127.0.0.1:${port}/all_eew`,
    received,
    send: (text) => server.clients.forEach((client) => client.send(text)),
    closeClients: () => server.clients.forEach((client) => client.close(1000, "bye")),
    stop: () =>
      new Promise<void>((resolve) => {
        server.clients.forEach((client) => client.terminate());
        server.close(() => resolve());
      }),
  };
}

const nodeSocket = (url: string) => new NodeWebSocket(url) as unknown as WolfxSocketLike;

// Waits on the event itself; the bound only turns a hang into a message before the test's own time-out.
async function waitFor<T>(read: () => T | undefined | null | false, timeoutMs = 25_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = read();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Japan time text of a Unix ms, as JMA writes it.
function jst(ms: number): string {
  const shifted = new Date(ms + 9 * 3_600_000).toISOString();
  return `${shifted.slice(0, 10).replace(/-/g, "/")} ${shifted.slice(11, 19)}`;
}

let stops: Array<() => unknown> = [];

afterEach(async () => {
  for (const stop of stops.reverse()) await stop();
  stops = [];
  vi.useRealTimers();
});

describe("against a local WebSocket server", () => {
  it("sends its two queries at least 1,500 ms apart", async () => {
    const server = await startServer();
    stops.push(() => server.stop());
    const close = createWolfxSocket({
      url: server.url,
      createSocket: nodeSocket,
      queries: [
        { type: "jma_eew", command: "query_jmaeew" },
        { type: "cenc_eew", command: "query_cenceew" },
      ],
    });
    stops.push(close);
    await waitFor(() => server.received.length >= 2);
    expect(server.received.map((entry) => entry.text)).toEqual(["query_jmaeew", "query_cenceew"]);
    expect(server.received[1]!.at - server.received[0]!.at).toBeGreaterThanOrEqual(1_500 - 20);
  });

  it("Web Preview: a warning makes the section ready; a close leaves it stale with the disconnect text", async () => {
    const server = await startServer();
    stops.push(() => server.stop());
    const sections: WarningSection[] = [];
    const close = subscribeEarthquakeWarnings({
      onSection: (section) => sections.push(section),
      url: server.url,
      createSocket: nodeSocket,
      reconnectDelayMs: 60_000,
    });
    stops.push(close);
    expect(sections[0]).toMatchObject({ status: "unavailable", error: { message: "正在连接 Wolfx 地震预警服务" } });
    await waitFor(() => server.received.length >= 1);
    const now = Date.now();
    server.send(
      JSON.stringify({
        type: "jma_eew",
        EventID: "20240101161010",
        Serial: 3,
        AnnouncedTime: jst(now),
        OriginTime: jst(now - 20_000),
        Hypocenter: "石川県能登地方",
        Latitude: 37.5,
        Longitude: 137.2,
        Magunitude: 7.4,
        Depth: 10,
        MaxIntensity: "6強",
        isWarn: true,
        isFinal: false,
        isCancel: false,
        isTraining: false,
      }),
    );
    const ready = await waitFor(() => sections.find((section) => section.data !== null));
    expect(ready).toMatchObject({ status: "ready", freshness: "live", data: { maximumIntensity: "6+", revision: 3, messageType: "new" } });
    server.closeClients();
    const stale = await waitFor(() => sections.find((section) => section.status === "stale"));
    expect(stale.error).toEqual({
      code: "UPSTREAM_UNAVAILABLE",
      message: "Wolfx 连接已断开，正在自动重连",
      text: { key: "eewCard.wolfxClosed" },
      retryable: true,
      traceId: "desktop-wolfx-eew-websocket",
    });
    expect(stale.source?.name).toBe("Wolfx 地震预警");
    expect(stale.data?.sourceEventId).toBe("20240101161010");
  });

  it("Web Preview: a final report issued 6 minutes ago still ends the event that waits for it; an old forecast is ignored", async () => {
    const server = await startServer();
    stops.push(() => server.stop());
    const sections: WarningSection[] = [];
    const close = subscribeEarthquakeWarnings({ onSection: (section) => sections.push(section), url: server.url, createSocket: nodeSocket });
    stops.push(close);
    await waitFor(() => server.received.length >= 1);
    const now = Date.now();
    const report = (fields: Record<string, unknown>) =>
      JSON.stringify({
        type: "jma_eew",
        EventID: "20240101161010",
        OriginTime: jst(now - 400_000),
        Hypocenter: "石川県能登地方",
        Latitude: 37.5,
        Longitude: 137.2,
        Magunitude: 5.1,
        Depth: 10,
        MaxIntensity: "4",
        isCancel: false,
        isTraining: false,
        ...fields,
      });
    // An unknown event's forecast from 6 minutes ago is old news.
    server.send(report({ EventID: "20240101150000", Serial: 1, AnnouncedTime: jst(now - 360_000), isFinal: false }));
    server.send(report({ Serial: 2, AnnouncedTime: jst(now - 5_000), isFinal: false }));
    const waiting = await waitFor(() => sections.find((section) => section.data?.revision === 2));
    expect(waiting.data?.isFinal).toBe(false);
    server.send(report({ Serial: 5, AnnouncedTime: jst(now - 360_000), isFinal: true }));
    const final = await waitFor(() => sections.find((section) => section.data?.isFinal === true));
    expect(final.data).toMatchObject({ sourceEventId: "20240101161010", revision: 5 });
    expect(sections.some((section) => section.data?.sourceEventId === "20240101150000")).toBe(false);
  });
});

// ---------------------------------------------------------------- timing rules on a scripted socket

class ScriptedSocket implements WolfxSocketLike {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  send(data: string): void {
    this.sent.push(data);
  }
  close(): void {
    this.closed = true;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
}

describe("timing rules", () => {
  function start(extra: Partial<Parameters<typeof createWolfxSocket>[0]> = {}) {
    vi.useFakeTimers({ now: 1_800_000_000_000, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const sockets: ScriptedSocket[] = [];
    const disconnects: string[] = [];
    const close = createWolfxSocket({
      url: "wss://example.invalid/all_eew",
      createSocket: () => {
        const socket = new ScriptedSocket();
        sockets.push(socket);
        return socket;
      },
      reconnectDelayMs: 1_000,
      queries: [{ type: "jma_eew", command: "query_jmaeew" }],
      onDisconnect: (error) => disconnects.push(error.key),
      ...extra,
    });
    stops.push(close);
    return { sockets, disconnects };
  }

  it("gives up a connection not open after 12 s and reconnects after the fixed delay", () => {
    const { sockets, disconnects } = start();
    vi.advanceTimersByTime(11_999);
    expect(disconnects).toEqual([]);
    vi.advanceTimersByTime(501);
    expect(disconnects).toEqual([WOLFX_TEXTS.connectTimeout]);
    expect(sockets[0]!.closed).toBe(true);
    vi.advanceTimersByTime(1_000);
    expect(sockets).toHaveLength(2);
  });

  it("pings after 25 s of silence, resends an unanswered query after 15 s, and fails after 90 s", () => {
    const { sockets, disconnects } = start();
    sockets[0]!.open();
    expect(sockets[0]!.sent).toEqual(["query_jmaeew"]);
    vi.advanceTimersByTime(15_000);
    expect(sockets[0]!.sent).toEqual(["query_jmaeew", "query_jmaeew"]);
    sockets[0]!.onmessage?.({ data: JSON.stringify({ type: "jma_eew", EventID: "1" }) });
    vi.advanceTimersByTime(25_000);
    expect(sockets[0]!.sent.at(-1)).toBe("ping");
    expect(sockets[0]!.sent.filter((text) => text === "query_jmaeew")).toHaveLength(2);
    sockets[0]!.onmessage?.({ data: JSON.stringify({ type: "heartbeat" }) });
    expect(sockets[0]!.sent.at(-1)).toBe("ping");
    vi.advanceTimersByTime(90_000);
    expect(disconnects).toEqual([WOLFX_TEXTS.heartbeatTimeout]);
  });

  it("an unusable message leaves its query unanswered, and unreadable text is an error, not a failure", () => {
    const errors: string[] = [];
    const { sockets, disconnects } = start({ onMessage: () => false, onError: (error) => errors.push(error) });
    sockets[0]!.open();
    sockets[0]!.onmessage?.({ data: JSON.stringify({ type: "JMA_EEW" }) });
    sockets[0]!.onmessage?.({ data: "{not json" });
    vi.advanceTimersByTime(15_000);
    expect(sockets[0]!.sent).toEqual(["query_jmaeew", "query_jmaeew"]);
    expect(errors).toEqual(["Wolfx 报文解析失败"]);
    expect(disconnects).toEqual([]);
  });
});

describe("wolfxReconnectBackoff", () => {
  it("doubles from 3 s up to 60 s with up to 20 % added", () => {
    const backoff = wolfxReconnectBackoff(3_000, () => 0);
    expect([0, 1, 2, 3, 4, 5, 6].map(() => backoff.nextDelay(0))).toEqual([3_000, 6_000, 12_000, 24_000, 48_000, 60_000, 60_000]);
    expect(wolfxReconnectBackoff(3_000, () => 0.999).nextDelay(0)).toBe(3_599);
  });

  it("starts again after a connection that lived well, not after a short one", () => {
    const backoff = wolfxReconnectBackoff(3_000, () => 0);
    backoff.nextDelay(0);
    backoff.nextDelay(0);
    backoff.opened(1_000);
    backoff.received(80_000);
    expect(backoff.nextDelay(95_000)).toBe(3_000);
    backoff.opened(100_000);
    backoff.received(150_000);
    expect(backoff.nextDelay(195_000)).toBe(6_000);
  });
});
