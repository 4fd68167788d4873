import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeWorkerPair } from "./testing/fake-worker";
import { createWorkerClient, serveWorker, WORKER_PENDING_LIMIT, WORKER_TEXTS } from "./worker-protocol";

type Api = {
  sum: (payload: { values: number[] }) => number;
  fail: (payload: null) => never;
  hang: (payload: null) => Promise<never>;
};
type Events = { progress: { done: number } };

afterEach(() => vi.useRealTimers());

function start() {
  const pair = createFakeWorkerPair();
  const server = serveWorker<Api, Events>(pair.scope, {
    sum: ({ values }) => values.reduce((a, b) => a + b, 0),
    fail: () => {
      throw new Error("台站帧无效");
    },
    hang: () => new Promise<never>(() => {}),
  });
  const client = createWorkerClient<Api, Events>(pair.worker);
  return { pair, server, client };
}

describe("the worker protocol over the fake worker", () => {
  it("answers calls by id in any order, passes the handler's error text and worker events", async () => {
    const { pair, server, client } = start();
    const events: number[] = [];
    client.on("progress", (payload) => events.push(payload.done));
    const [a, b] = await Promise.all([client.call("sum", { values: [1, 2, 3] }), client.call("sum", { values: [] })]);
    expect([a, b]).toEqual([6, 0]);
    await expect(client.call("fail", null)).rejects.toThrow("台站帧无效");
    await expect(client.call("nope" as "sum", { values: [] })).rejects.toThrow(`${WORKER_TEXTS.unknownMethod}nope`);
    server.emit("progress", { done: 3 });
    await vi.waitFor(() => expect(events).toEqual([3]));
    // What crossed: plain cloned messages of the protocol.
    expect(pair.log[0]).toEqual({ from: "page", data: { kind: "request", id: 1, method: "sum", payload: { values: [1, 2, 3] } } });
    expect(pair.log.find((entry) => entry.from === "worker")?.data).toEqual({ kind: "reply", id: 1, ok: true, value: 6 });
  });

  it("times out, aborts, bounds the pending calls and rejects them all on close", async () => {
    vi.useFakeTimers();
    const { pair, client } = start();
    const timedOut = client.call("hang", null, { timeoutMs: 1_000 }).catch((error: Error) => error.message);
    const controller = new AbortController();
    const aborted = client.call("hang", null, { signal: controller.signal });
    controller.abort();
    await expect(aborted).rejects.toThrow(WORKER_TEXTS.aborted);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await timedOut).toBe(WORKER_TEXTS.timedOut);
    expect(client.pending).toBe(0);

    const many = Array.from({ length: WORKER_PENDING_LIMIT }, () => client.call("hang", null).catch((error: Error) => error.message));
    await expect(client.call("hang", null)).rejects.toThrow(WORKER_TEXTS.tooMany);
    client.close();
    expect(new Set(await Promise.all(many))).toEqual(new Set([WORKER_TEXTS.stopped]));
    expect(pair.worker.terminated).toBe(true);
    await expect(client.call("sum", { values: [1] })).rejects.toThrow(WORKER_TEXTS.stopped);
  });

  it("ignores messages of other protocols on both sides", async () => {
    const { pair, client } = start();
    pair.scope.postMessage({ kind: "reply", id: 99, ok: true, value: 1 });
    pair.scope.postMessage("hello");
    pair.worker.postMessage({ type: "frame" });
    expect(await client.call("sum", { values: [2, 2] })).toBe(4);
  });
});
