import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { scriptService, type ScriptedService } from "@/account/testing/scripted-service";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import {
  buildExperienceEvent,
  currentExperienceReporter,
  experienceCode,
  experienceFrames,
  ExperienceReporter,
  nextSendDelay,
  startExperienceReports,
  type ExperienceHost,
} from "./experience-reports";
import { isExperienceBatch } from "./experience-schema";

const BASE = "http://127.0.0.1:8787";
const START = Date.parse("2026-12-15T08:30:12.345Z");

function hostWith(service: ScriptedService, enabled = { value: true }): ExperienceHost {
  let id = 0;
  return {
    now: () => Date.now(),
    fetch: (input, init) => globalThis.fetch(input, init),
    preferencesReady: () => true,
    programEnabled: () => enabled.value,
    runtime: async () => ({ version: "1.0.12-beta.1", platform: "linux" }),
    baseUrl: () => (service ? BASE : BASE),
    newId: () => `00000000-0000-4000-8000-${String(++id).padStart(12, "0")}`,
  };
}

describe("building experience events", () => {
  const named = (name: string, message = "") => Object.assign(new Error(message), { name });
  it.each([
    ["TypeError", named("TypeError", "x is undefined"), null, "type-error"],
    ["RangeError", named("RangeError"), null, "range-error"],
    ["ReferenceError", named("ReferenceError"), null, "reference-error"],
    ["SyntaxError", named("SyntaxError"), null, "syntax-error"],
    ["AbortError", named("AbortError"), null, "abort"],
    ["TimeoutError", named("TimeoutError"), null, "timeout"],
    ["NotAllowedError", named("NotAllowedError"), null, "permission-denied"],
    ["SecurityError", named("SecurityError"), null, "permission-denied"],
    ["plain error", named("Error", "odd"), null, "error"],
    ["console warning", "careful", "warning", "console-warning"],
    ["console error", "bad", "error", "console-error"],
    ["a fetch failure", named("TypeError", "Failed to fetch"), null, "network-error"],
    ["Chinese network words", named("Error", "网络不可用"), null, "network-error"],
    ["a time-out", named("Error", "request timed out"), null, "timeout"],
    ["Chinese time-out words", named("Error", "请求超时"), "error", "timeout"],
    // Only the first 2,048 characters of a message are read.
    ["words past the read limit", named("Error", `${"x".repeat(2_048)}network`), null, "error"],
  ] as const)("%s", (_name, error, level, code) => {
    expect(experienceCode(error, level)).toBe(code);
  });

  it("reads at most six frames of the program's own bundles, in order", () => {
    const stack = [
      "Error: boom",
      "    at a (app://localhost/assets/index-AbC1.js:12:34)",
      "    at b (app://localhost/assets/settings-x9.js:5:6)",
      "    at c (app://localhost/assets/map-view.js:20000000:1)",
      "    at d (app://localhost/assets/map-view.js:7:8)",
      "    at e (https://elsewhere.example/lib.js:1:1)",
      "    at f (app://localhost/assets/app-shell.js:9:10)",
      "    at g (app://localhost/assets/vendor.js:11:12)",
      "    at h (app://localhost/assets/index-AbC1.js:13:14)",
      "    at i (app://localhost/assets/index-AbC1.js:15:16)",
    ].join("\n");
    expect(experienceFrames(stack)).toEqual([
      { module: "app", line: 12, column: 34 },
      { module: "settings", line: 5, column: 6 },
      { module: "map", line: 7, column: 8 },
      { module: "app", line: 9, column: 10 },
      { module: "other", line: 11, column: 12 },
      { module: "app", line: 13, column: 14 },
    ]);
  });

  it("reads frames only from the first 8,192 characters of a stack", () => {
    expect(experienceFrames(`${" ".repeat(8_192)}/assets/index.js:1:1`)).toEqual([]);
  });

  it("floors the time to the minute", () => {
    expect(buildExperienceEvent("window", "error", new Error("x"), START).at).toBe("2026-12-15T08:30:00.000Z");
  });

  it.each([
    [0, 60_000],
    [1, 120_000],
    [2, 240_000],
    [5, 1_800_000],
    [9, 1_800_000],
  ])("waits after %i failures %i ms", (failures, delay) => {
    expect(nextSendDelay(failures)).toBe(delay);
  });
});

describe("the experience reporter", () => {
  let service: ScriptedService;
  let reporter: ExperienceReporter;
  const enabled = { value: true };

  beforeEach(() => {
    vi.useFakeTimers({ now: START });
    service = scriptService(BASE);
    enabled.value = true;
    reporter = new ExperienceReporter(hostWith(service, enabled));
    reporter.setMetadata("1.0.12-beta.1", "linux");
  });

  afterEach(() => {
    service.restore();
    vi.useRealTimers();
  });

  function throwSameError(times: number) {
    const error = new TypeError("Cannot read properties of undefined (reading 'secret-user-value')");
    error.stack = "TypeError: Cannot read\n    at f (app://localhost/assets/index-AbC1.js:10:20)";
    for (let i = 0; i < times; i++) reporter.recordError("window", "error", error);
  }

  it("accepts 60 of 500 equal errors in one minute, as one event of count 60", () => {
    throwSameError(500);
    expect(reporter.queued).toEqual([
      { at: "2026-12-15T08:30:00.000Z", source: "window", level: "error", code: "type-error", count: 60, frames: [{ module: "app", line: 10, column: 20 }] },
    ]);
  });

  it("counts an event up to 100 across rate windows", () => {
    // Same minute: 60 in the first window, then the window restarts 60 s later.
    vi.setSystemTime(Date.parse("2026-12-15T08:30:00.000Z"));
    throwSameError(60);
    vi.setSystemTime(Date.parse("2026-12-15T08:30:59.999Z"));
    throwSameError(10);
    expect(reporter.queued[0]!.count).toBe(60);
    vi.setSystemTime(Date.parse("2026-12-15T08:31:00.000Z"));
    // A new minute is a new event; the old one stops at its count.
    throwSameError(5);
    expect(reporter.queued.map((event) => [event.at, event.count])).toEqual([
      ["2026-12-15T08:30:00.000Z", 60],
      ["2026-12-15T08:31:00.000Z", 5],
    ]);
  });

  it("stops merging at a count of 100", () => {
    vi.setSystemTime(Date.parse("2026-12-15T08:30:00.000Z"));
    const event = buildExperienceEvent("console", "warning", "careful", Date.now());
    for (let window = 0; window < 3; window++) {
      for (let i = 0; i < 60; i++) reporter.record({ ...event });
      vi.advanceTimersByTime(60_000);
    }
    expect(reporter.queued.map((queued) => queued.count)).toEqual([100]);
  });

  it("keeps the 30 newest distinct events", () => {
    for (let i = 0; i < 35; i++) reporter.record({ ...buildExperienceEvent("window", "error", null, START), frames: [{ module: "app", line: i, column: 0 }] });
    expect(reporter.queued.map((event) => event.frames[0]!.line)).toEqual(Array.from({ length: 30 }, (_, i) => i + 5));
  });

  it("ignores an invalid event", () => {
    reporter.record({ ...buildExperienceEvent("window", "error", null, START), at: "2026-12-15T08:30:12.345Z" });
    reporter.record({ ...buildExperienceEvent("window", "error", null, START), message: "Cannot read" } as never);
    expect(reporter.queued).toEqual([]);
  });

  it("posts a schema-valid batch with no message, stack or address, and clears it on 2xx", async () => {
    service.on("POST /v1/experience/reports", { status: 202, body: {} });
    throwSameError(3);
    reporter.recordError("network", "error", new TypeError("Failed to fetch https://account.example/v1/me?token=abc"));
    await reporter.trySend();
    const [sent] = service.of("POST /v1/experience/reports");
    expect(sent!.body).toBe(
      '{"schemaVersion":1,"id":"00000000-0000-4000-8000-000000000001","version":"1.0.12-beta.1","build":"20261206.1342","platform":"linux","events":[' +
        '{"at":"2026-12-15T08:30:00.000Z","source":"window","level":"error","code":"type-error","count":3,"frames":[{"module":"app","line":10,"column":20}]},' +
        '{"at":"2026-12-15T08:30:00.000Z","source":"network","level":"error","code":"network-error","count":1,"frames":[]}]}',
    );
    expect(isExperienceBatch(JSON.parse(sent!.body!))).toBe(true);
    for (const secret of ["secret-user-value", "Cannot read", "account.example", "token", "stack", "message"]) expect(sent!.body).not.toContain(secret);
    expect([reporter.pendingBatch, reporter.queued.length]).toEqual([null, 0]);
  });

  it("sends without credentials, referrer, cache or redirects", async () => {
    const seen: RequestInit[] = [];
    const host = hostWith(service);
    host.fetch = async (_input, init) => {
      seen.push(init!);
      return new Response("", { status: 200 });
    };
    const own = new ExperienceReporter(host);
    own.recordRuntime("online");
    await own.trySend();
    expect([seen[0]!.credentials, seen[0]!.referrerPolicy, seen[0]!.cache, seen[0]!.redirect, seen[0]!.method]).toEqual(["omit", "no-referrer", "no-store", "error", "POST"]);
  });

  it("retries a 503 unchanged 120 s later, then 240 s later", async () => {
    service.on("POST /v1/experience/reports", { status: 503 }, { status: 503 }, { status: 200 });
    throwSameError(1);
    await reporter.trySend();
    const first = reporter.pendingBatch;
    expect(first).not.toBeNull();
    vi.advanceTimersByTime(119_999);
    await reporter.trySend();
    expect(service.of("POST /v1/experience/reports")).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await reporter.trySend();
    expect(service.of("POST /v1/experience/reports")).toHaveLength(2);
    vi.advanceTimersByTime(239_999);
    await reporter.trySend();
    expect(service.of("POST /v1/experience/reports")).toHaveLength(2);
    vi.advanceTimersByTime(1);
    await reporter.trySend();
    const bodies = service.of("POST /v1/experience/reports").map((request) => request.body);
    expect(bodies).toHaveLength(3);
    expect(new Set(bodies).size).toBe(1);
    expect(reporter.pendingBatch).toBeNull();
  });

  it.each([
    [404, null],
    [429, "kept"],
    [500, "kept"],
  ] as const)("after a %i the batch is %s", async (status, kept) => {
    service.on("POST /v1/experience/reports", { status });
    throwSameError(1);
    await reporter.trySend();
    expect(reporter.pendingBatch === null ? null : "kept").toBe(kept);
  });

  it("drops the batch after 5 failures", async () => {
    service.on("POST /v1/experience/reports", "network");
    throwSameError(1);
    for (let attempt = 1; attempt <= 5; attempt++) {
      await reporter.trySend();
      expect(reporter.pendingBatch === null).toBe(attempt === 5);
      vi.advanceTimersByTime(30 * 60_000);
    }
    expect(service.of("POST /v1/experience/reports")).toHaveLength(5);
  });

  it("aborts a send after 10 s and counts it a failure", async () => {
    service.on("POST /v1/experience/reports", () => new Promise(() => {}));
    const host = hostWith(service);
    host.fetch = (_input, init) =>
      new Promise((_resolve, reject) => init!.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    const own = new ExperienceReporter(host);
    own.recordRuntime("online");
    const attempt = own.trySend();
    expect(own.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    await attempt;
    expect([own.busy, own.pendingBatch !== null]).toEqual([false, true]);
  });

  it("a stop clears everything, aborts the running send and ignores its outcome", async () => {
    let aborted = false;
    let answer: (response: Response) => void = () => {};
    const host = hostWith(service);
    host.fetch = (_input, init) =>
      new Promise((resolve) => {
        answer = resolve;
        init!.signal!.addEventListener("abort", () => (aborted = true));
      });
    const own = new ExperienceReporter(host);
    own.recordRuntime("online");
    const attempt = own.trySend();
    own.recordRuntime("offline");
    own.revoke();
    expect([aborted, own.busy, own.queued.length, own.pendingBatch]).toEqual([true, false, 0, null]);
    answer(new Response("", { status: 503 }));
    await attempt;
    // Nothing recorded while stopped; a resume follows the preference again.
    own.recordRuntime("online");
    expect(own.queued.length).toBe(0);
    own.resume();
    own.recordRuntime("online");
    expect(own.queued.length).toBe(1);
  });

  it("records nothing while the program is off", () => {
    enabled.value = false;
    throwSameError(1);
    expect(reporter.queued).toEqual([]);
  });
});

describe("the page's reporter", () => {
  let service: ScriptedService;

  beforeEach(() => {
    vi.useFakeTimers({ now: START });
    installFakeBackend();
    service = scriptService(BASE);
  });

  afterEach(() => {
    window.dispatchEvent(new Event("pagehide"));
    service.restore();
    removeFakeBackend();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("hears the maker's service answers, console errors and the stop broadcast", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    service.on("GET /v1/me", { status: 401 }, { status: 502 });
    service.on("POST /v1/experience/reports", { status: 200 });
    const stop = startExperienceReports(hostWith(service));
    await fetch(`${BASE}/v1/me`);
    await fetch(`${BASE}/v1/me`);
    console.error(new RangeError("too far"));
    await vi.advanceTimersByTimeAsync(60_000);
    const [sent] = service.of("POST /v1/experience/reports");
    const events = (JSON.parse(sent!.body!) as { events: Array<{ source: string; code: string }> }).events;
    expect(events.map((event) => `${event.source}:${event.code}`)).toEqual(["runtime:app-start", "network:http-client-error", "network:http-server-error", "console:range-error"]);
    // The report itself is never counted as trouble of the service.
    service.on("POST /v1/experience/reports", { status: 500 });
    console.error("again");
    await vi.advanceTimersByTimeAsync(60_000);
    window.dispatchEvent(new Event("quorvel:experience-revoked"));
    console.error("after the stop");
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    expect(service.of("POST /v1/experience/reports")).toHaveLength(2);
    stop();
  });

  it("hears the stop another page posts on the broadcast channel, and the resume after it", async () => {
    const stop = startExperienceReports(hostWith(service));
    const reporter = currentExperienceReporter()!;
    const otherPage = new BroadcastChannel("quorvel:experience-revoked");
    try {
      expect(reporter.collecting).toBe(true);
      otherPage.postMessage("stop");
      await vi.waitFor(() => expect(reporter.collecting).toBe(false), { timeout: 10_000, interval: 5 });
      otherPage.postMessage("resume");
      await vi.waitFor(() => expect(reporter.collecting).toBe(true), { timeout: 10_000, interval: 5 });
    } finally {
      otherPage.close();
      stop();
    }
  });

  it("a stop aborts the running send at once", async () => {
    let aborted = false;
    const host = hostWith(service);
    host.fetch = (_input, init) =>
      new Promise(() => {
        init!.signal!.addEventListener("abort", () => (aborted = true));
      });
    const stop = startExperienceReports(host);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(aborted).toBe(false);
    window.dispatchEvent(new Event("quorvel:experience-revoked"));
    expect(aborted).toBe(true);
    stop();
  });
});
