// @vitest-environment node
import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { downloadRemoteReplay, inRemoteArchiveArea, REMOTE_MAX_FAILURES_IN_A_ROW, remoteSeconds } from "./remote-replay";

const T0 = Date.UTC(2026, 11, 15, 8, 0, 0);

type Answer = (at: number, attempt: number, response: ServerResponse) => void;

let server: Server | null = null;
const asked: number[] = [];

async function archive(answer: Answer): Promise<string> {
  const attempts = new Map<number, number>();
  server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname !== "/v1/observations/earthquake/replay") {
      response.writeHead(404).end();
      return;
    }
    const at = Number(url.searchParams.get("at"));
    asked.push(at);
    const attempt = attempts.get(at) ?? 0;
    attempts.set(at, attempt + 1);
    answer(at, attempt, response);
  });
  await new Promise<void>((resolve) => server!.listen(0, "127.0.0.1", resolve));
  return `http://127.0.0.1:${(server!.address() as AddressInfo).port}/`;
}

const json = (response: ServerResponse, status: number, body: unknown) => response.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
const packet = (at: number, extra: Record<string, unknown> = {}) => ({
  at,
  eew: null,
  eewStatus: "missing",
  images: [{ layer: "surface", metric: "intensity", base64: "R0lGODlh", status: "available" }],
  ...extra,
});

afterEach(async () => {
  asked.length = 0;
  await new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve()));
  server = null;
});

describe("the remote archive", () => {
  it("asks whole seconds from the floor of the start, inside 21–50° N and 122–155° E", () => {
    expect(remoteSeconds(T0 + 1_500, T0 + 4_000).map((at) => at - T0)).toEqual([1_000, 2_000, 3_000, 4_000]);
    expect([inRemoteArchiveArea(35, 140), inRemoteArchiveArea(20.9, 140), inRemoteArchiveArea(35, 155.1), inRemoteArchiveArea(null, 140)]).toEqual([true, false, false, false]);
  });

  it("twelve failures in a row stop the workers; with nothing fetched the last failure is raised", async () => {
    const baseUrl = await archive((_at, _attempt, response) => json(response, 503, { error: "down" }));
    await expect(downloadRemoteReplay({ baseUrl, start: T0, end: T0 + 59_000 })).rejects.toThrow("REMOTE_REPLAY_UNAVAILABLE");
    // The workers may each have had one request out when the twelfth failed.
    expect(asked.length).toBeGreaterThanOrEqual(REMOTE_MAX_FAILURES_IN_A_ROW);
    expect(asked.length).toBeLessThan(REMOTE_MAX_FAILURES_IN_A_ROW + 4);
  });

  it.each([
    ["a 429 is asked again once", [429, 200], 2, "ok"],
    ["a second 429 fails the second", [429, 429], 2, "REMOTE_REPLAY_UNAVAILABLE"],
    ["a 500 is not asked again", [500, 200], 1, "REMOTE_REPLAY_UNAVAILABLE"],
  ])("%s", async (_name, statuses, requests, outcome) => {
    const baseUrl = await archive((at, attempt, response) => (statuses[attempt] === 200 ? json(response, 200, packet(at)) : json(response, statuses[attempt]!, {})));
    const result = await downloadRemoteReplay({ baseUrl, start: T0, end: T0 }).then(
      (answer) => (answer.packets.length === 1 && !answer.incomplete ? "ok" : "partial"),
      (reason: Error) => reason.message,
    );
    expect([result, asked.length]).toEqual([outcome, requests]);
  });

  it.each([
    ["another second", (at: number) => packet(at + 1_000)],
    ["no images", (at: number) => ({ at, eew: null, eewStatus: "missing" })],
    ["the time as text", (at: number) => packet(at, { at: String(at) })],
  ])("a body with %s: REMOTE_REPLAY_INVALID_TIME", async (_name, body) => {
    const baseUrl = await archive((at, _attempt, response) => json(response, 200, body(at)));
    await expect(downloadRemoteReplay({ baseUrl, start: T0, end: T0 })).rejects.toThrow("REMOTE_REPLAY_INVALID_TIME");
  });

  it("a failed EEW without images counts as a failure, an error image as incomplete; packets come in time order with progress", async () => {
    const baseUrl = await archive((at, _attempt, response) => {
      const second = (at - T0) / 1_000;
      if (second === 1) return json(response, 200, { at, eew: null, eewStatus: "error", images: [] });
      if (second === 2) return json(response, 200, packet(at, { images: [{ layer: "surface", metric: "pga", base64: null, status: "error" }] }));
      return json(response, 200, packet(at));
    });
    const progress: number[] = [];
    const result = await downloadRemoteReplay({ baseUrl, start: T0, end: T0 + 5_000, onProgress: (done) => progress.push(done) });
    expect(result.packets.map((entry) => (entry.at - T0) / 1_000)).toEqual([0, 1, 2, 3, 4, 5]);
    expect(result.incomplete).toBe(true);
    expect(progress).toEqual([1, 2, 3, 4, 5, 6]);
  });
});
