import { describe, expect, it } from "vitest";
import type { EqLevelAnswer } from "../../platform/contracts";
import { createEqLevelFeed, eqLevelRetryDelay, validateEqLevel, type EqLevelState } from "./eq-level-feed";

const NOW = Date.parse("2026-12-15T10:00:03Z");
const http = (ms: number) => new Date(ms).toUTCString();
const answer = (data: Record<string, unknown>, serverDate: number | null = NOW, lastModified: number | null = null): EqLevelAnswer => ({
  data,
  serverDate: serverDate === null ? null : http(serverDate),
  lastModified: lastModified === null ? null : http(lastModified),
});
const good = { l: 42, g: 3, y: 1, r: 0, t: "59:58" };

describe("EQLevel answers", () => {
  it("dates a reading in the hour nearest the server date", () => {
    expect(new Date(validateEqLevel(answer(good), NOW).observedAt).toISOString()).toBe("2026-12-15T09:59:58.000Z");
    expect(validateEqLevel(answer({ ...good, t: "00:01" }), NOW).observedAt).toBe(Date.parse("2026-12-15T10:00:01Z"));
  });

  it.each([
    ["not an object", answer(null as never), "Invalid EQLevel"],
    ["a negative count", answer({ ...good, g: -1 }), "Invalid EQLevel number"],
    ["a fractional level", answer({ ...good, l: 4.5 }), "Invalid EQLevel number"],
    ["minutes of 60", answer({ ...good, t: "60:00" }), "Invalid EQLevel time"],
    ["no server date", answer(good, null), "Stale EQLevel response"],
    ["a server date 21 s old", answer(good, NOW - 21_000), "Stale EQLevel response"],
    ["a server date 6 s ahead", answer(good, NOW + 6_000), "Stale EQLevel response"],
    ["a file modified 25 s ago", answer(good, NOW, NOW - 25_000), "Stale EQLevel file"],
    ["a reading 20 s old", answer({ ...good, t: "59:43" }), "Stale EQLevel reading"],
  ])("refuses %s", (_name, value, error) => {
    expect(() => validateEqLevel(value, NOW)).toThrow(error);
  });

  it("backs off from 2 s to at most 30 s", () => {
    expect([0, 1, 2, 3, 4, 9].map(eqLevelRetryDelay)).toEqual([2000, 4000, 8000, 16000, 30000, 30000]);
  });
});

describe("the shared EQLevel poll", () => {
  function setup(answers: (() => EqLevelAnswer)[]) {
    const timers: { at: number; run: () => void; id: number }[] = [];
    let clock = NOW;
    let id = 0;
    const aborted: string[] = [];
    let pending: ((value: EqLevelAnswer) => void) | null = null;
    const feed = createEqLevelFeed({
      now: () => clock,
      read: (signal) => {
        signal.addEventListener("abort", () => aborted.push(String((signal.reason as Error).message)));
        const next = answers.shift();
        if (next) return Promise.resolve(next());
        return new Promise((resolve) => (pending = resolve));
      },
      setTimeout: (run, ms) => (timers.push({ at: clock + ms, run, id: ++id }), id),
      clearTimeout: (handle) => {
        const at = timers.findIndex((t) => t.id === handle);
        if (at >= 0) timers.splice(at, 1);
      },
    });
    const advanceTo = async (at: number) => {
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const due = timers[0];
        if (!due || due.at > at) break;
        timers.shift();
        clock = due.at;
        due.run();
        await Promise.resolve();
        await Promise.resolve();
      }
      clock = at;
    };
    return { feed, advanceTo, aborted, requests: () => answers.length, pending: () => pending };
  }

  it("after a stale file says unavailable and asks again 4 s later, then ready", async () => {
    let served = 0;
    const page = setup([
      () => (served++, answer(good, NOW, NOW - 25_000)),
      () => (served++, answer({ ...good, t: "00:06" }, NOW + 4_000)),
    ]);
    const states: EqLevelState["status"][] = [];
    const stop = page.feed.subscribe((state) => states.push(state.status));
    await Promise.resolve();
    await Promise.resolve();
    expect(states).toEqual(["loading", "unavailable"]);
    await page.advanceTo(NOW + 3_999);
    expect(served).toBe(1);
    await page.advanceTo(NOW + 4_000);
    expect(served).toBe(2);
    expect(states).toEqual(["loading", "unavailable", "ready"]);
    const second: EqLevelState["status"][] = [];
    const stopSecond = page.feed.subscribe((state) => second.push(state.status));
    expect(second).toEqual(["ready"]);
    // 20 s after the reading's own time it is no longer shown.
    await page.advanceTo(Date.parse("2026-12-15T10:00:26Z"));
    expect(states.at(-1)).toBe("unavailable");
    stopSecond();
    stop();
  });

  it("aborts the request in flight when the last listener leaves", async () => {
    const page = setup([]);
    const stop = page.feed.subscribe(() => undefined);
    stop();
    expect(page.aborted).toEqual(["EQLevel feed stopped"]);
  });
});

describe("reading EQLevel in the browser preview", () => {
  it.each([
    ["a 503", new Response("busy", { status: 503 }), "EQLevel HTTP 503"],
    ["65,537 characters", new Response(`"${"x".repeat(65_535)}"`), "EQLevel response too large"],
  ])("fails on %s", async (_name, response, error) => {
    const { getEqLevel } = await import("../../platform/native");
    const original = globalThis.fetch;
    globalThis.fetch = (() => Promise.resolve(response)) as typeof fetch;
    try {
      await expect(getEqLevel(new AbortController().signal)).rejects.toThrow(error);
    } finally {
      globalThis.fetch = original;
    }
  });

  it("passes the signal to the request and reads the headers", async () => {
    const { getEqLevel } = await import("../../platform/native");
    const original = globalThis.fetch;
    let seen: AbortSignal | null | undefined;
    globalThis.fetch = ((_url: string, init: RequestInit) => {
      seen = init.signal;
      return Promise.resolve(new Response(JSON.stringify(good), { headers: { Date: http(NOW), "Last-Modified": http(NOW - 1000) } }));
    }) as typeof fetch;
    try {
      const signal = new AbortController().signal;
      const read = await getEqLevel(signal);
      expect(seen).toBe(signal);
      expect([JSON.stringify(read.data), read.serverDate, read.lastModified]).toEqual([JSON.stringify(good), http(NOW), http(NOW - 1000)]);
    } finally {
      globalThis.fetch = original;
    }
  });
});
