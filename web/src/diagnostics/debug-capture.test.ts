import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, removeFakeBackend, type FakeBackend } from "@/platform/testing/fake-backend";
import { boundedDebugLine, DebugCapture, debugText, TRUNCATED_MARK } from "./debug-capture";

// The lines the fake back end received, as "source | message".
function written(backend: FakeBackend): string[] {
  return backend.callsOf("append_debug_log").map((args) => {
    const { source, message } = args as { source: string; message: string };
    return `${source} | ${message}`;
  });
}

type Scope = Window & typeof globalThis;

describe("debug lines", () => {
  it.each([
    ["short message kept", "a".repeat(10), "a".repeat(10)],
    ["exactly at the limit", "b".repeat(16_384), "b".repeat(16_384)],
    ["20,000 characters", "c".repeat(20_000), "c".repeat(16_384) + TRUNCATED_MARK],
    // The pair's first half would be the last character kept: it goes.
    ["cut inside a surrogate pair", "d".repeat(16_383) + "😀" + "e".repeat(10), "d".repeat(16_383) + TRUNCATED_MARK],
    ["a whole pair before the cut", "d".repeat(16_382) + "😀" + "e".repeat(10), "d".repeat(16_382) + "😀" + TRUNCATED_MARK],
  ])("%s", (_name, message, expected) => {
    expect(boundedDebugLine("s", message).message).toBe(expected);
  });

  it("cuts the source to 256 characters", () => {
    expect(boundedDebugLine("x".repeat(300), "m").source).toBe("x".repeat(256));
  });

  it.each([
    ["text", "plain", "plain"],
    ["number", 42, "42"],
    ["object", { a: 1, b: [2] }, '{"a":1,"b":[2]}'],
    ["undefined", undefined, "undefined"],
    ["symbol", Symbol("s"), "Symbol(s)"],
  ])("turns a %s into text", (_name, value, expected) => {
    expect(debugText(value)).toBe(expected);
  });

  it("turns an error into its name, message and stack", () => {
    const error = new TypeError("bad value");
    error.stack = "TypeError: bad value\n    at f (/assets/index.js:1:2)";
    expect(debugText(error)).toBe("TypeError: bad value\nTypeError: bad value\n    at f (/assets/index.js:1:2)");
  });
});

describe("debug capture", () => {
  let backend: FakeBackend;
  let capture: DebugCapture;
  const scope = globalThis as unknown as Scope;
  let pageFetch: ReturnType<typeof vi.fn>;
  let savedFetch: typeof fetch;

  beforeEach(() => {
    vi.useFakeTimers();
    backend = installFakeBackend({
      commands: { set_debug_logging: { value: "/logs/quorvel-weather.log" }, append_debug_log: { value: null } },
    });
    savedFetch = scope.fetch;
    pageFetch = vi.fn();
    scope.fetch = pageFetch as unknown as typeof fetch;
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    capture = new DebugCapture();
    capture.install(scope);
  });

  afterEach(() => {
    capture.uninstall();
    scope.fetch = savedFetch;
    vi.restoreAllMocks();
    vi.useRealTimers();
    removeFakeBackend();
  });

  it("sends an error logged before switching on, never an info line, then the start lines", async () => {
    console.error("early", new Error("boom").name);
    recordInfo(capture);
    console.warn("careful");
    expect(written(backend)).toEqual([]);
    expect(await capture.set(true)).toBe("/logs/quorvel-weather.log");
    await capture.drained();
    const lines = written(backend);
    expect(lines.slice(0, 2)).toEqual(["webview:error | early Error", "webview:warn | careful"]);
    expect(lines[2]).toMatch(/^webview \| debug capture enabled; userAgent=.+; log=\/logs\/quorvel-weather\.log$/);
    expect(lines[3]).toMatch(/^webview:environment \| viewport=\d+x\d+; dpr=\d+(\.\d+)?; online=(true|false); visibility=\w+$/);
    expect(lines).toHaveLength(4);
  });

  it("keeps only the last 200 early lines, and the send queue stays bounded", async () => {
    for (let i = 0; i < 250; i++) capture.record("window:error", `e${i}`);
    await capture.set(true);
    await capture.drained();
    // The two start lines join a full queue: they push out the oldest early lines.
    const errors = written(backend).filter((line) => line.startsWith("window:error"));
    const first = Number(errors[0]!.replace("window:error | e", ""));
    expect(first).toBeGreaterThanOrEqual(50);
    expect([errors.length, errors.at(-1)]).toEqual([250 - first, "window:error | e249"]);
    expect(written(backend).slice(-2).map((line) => line.split(" | ")[0])).toEqual(["webview", "webview:environment"]);
  });

  it("sends lines one at a time in recording order and drops a failed one", async () => {
    backend.answer("append_debug_log", [{ value: null }, { error: "log closed" }, { value: null }]);
    await capture.set(true);
    await capture.drained();
    const before = written(backend).length;
    for (const text of ["one", "two", "three"]) capture.record("operation:test", text);
    await capture.drained();
    expect(written(backend).slice(before)).toEqual(["operation:test | one", "operation:test | two", "operation:test | three"]);
  });

  it("waits for the sender before switching the back end off", async () => {
    await capture.set(true);
    capture.record("operation:test", "last words");
    expect(await capture.set(false)).toBe("");
    const order = backend.calls.filter((call) => call.kind === "invoke").map((call) => call.name);
    expect(order.at(-1)).toBe("set_debug_logging");
    expect(order.at(-2)).toBe("append_debug_log");
    expect(backend.callsOf("set_debug_logging").at(-1)).toEqual({ enabled: false });
  });

  it("stays off and rejects when the back end cannot open the log", async () => {
    backend.answer("set_debug_logging", { error: "unable to locate log directory: no home" });
    await expect(capture.set(true)).rejects.toBe("unable to locate log directory: no home");
    expect([capture.on, capture.logPath]).toEqual([false, ""]);
  });

  it.each([
    ["a slow answer", 2_500, 200, "network:slow | GET https://api.example.test/v1/items -> 200 (2500ms)"],
    ["a quick answer", 1_999, 200, null],
    ["a refused answer", 40, 503, "network:http-error | GET https://api.example.test/v1/items -> 503 (40ms)"],
  ])("records %s without query or fragment", async (_name, delay, status, expected) => {
    await capture.set(true);
    await capture.drained();
    pageFetch.mockImplementation(() => new Promise((resolve) => setTimeout(() => resolve(new Response("", { status })), delay)));
    const before = written(backend).length;
    const answer = scope.fetch("https://api.example.test/v1/items?token=secret#part");
    await vi.advanceTimersByTimeAsync(delay);
    expect((await answer).status).toBe(status);
    await capture.drained();
    expect(written(backend).slice(before)).toEqual(expected ? [expected] : []);
  });

  it("records a failed request with its method and rethrows", async () => {
    await capture.set(true);
    await capture.drained();
    const failure = new TypeError("Failed to fetch");
    failure.stack = "";
    pageFetch.mockRejectedValue(failure);
    const before = written(backend).length;
    await expect(scope.fetch("https://api.example.test/post?x=1", { method: "post" })).rejects.toBe(failure);
    await capture.drained();
    expect(written(backend).slice(before)).toEqual(["network:error | POST https://api.example.test/post -> TypeError: Failed to fetch (0ms)"]);
  });

  it.each(["ipc://localhost/get_runtime_info", "http://ipc.localhost/append_debug_log"])("never records the command channel: %s", async (address) => {
    await capture.set(true);
    await capture.drained();
    pageFetch.mockImplementation(() => new Promise((resolve) => setTimeout(() => resolve(new Response("", { status: 500 })), 3_000)));
    const before = written(backend).length;
    const answer = scope.fetch(address);
    await vi.advanceTimersByTimeAsync(3_000);
    await answer;
    await capture.drained();
    expect(written(backend).slice(before)).toEqual([]);
  });

  it("records a resize once, 250 ms after the last, and only on a change", async () => {
    await capture.set(true);
    await capture.drained();
    const before = written(backend).length;
    scope.dispatchEvent(new Event("resize"));
    await vi.advanceTimersByTimeAsync(300);
    expect(written(backend).slice(before)).toEqual([]);
    const width = scope.innerWidth;
    Object.defineProperty(scope, "innerWidth", { value: width + 10, configurable: true });
    try {
      for (let i = 0; i < 3; i++) {
        scope.dispatchEvent(new Event("resize"));
        await vi.advanceTimersByTimeAsync(100);
      }
      expect(written(backend).slice(before)).toEqual([]);
      await vi.advanceTimersByTimeAsync(200);
      await capture.drained();
      expect(written(backend).slice(before)).toHaveLength(1);
      expect(written(backend).at(-1)).toMatch(new RegExp(`^window:resize \\| viewport=${width + 10}x`));
    } finally {
      Object.defineProperty(scope, "innerWidth", { value: width, configurable: true });
    }
  });

  it.each([
    ["online", "window:online"],
    ["offline", "window:offline"],
  ])("records the window going %s", async (event, source) => {
    await capture.set(true);
    await capture.drained();
    scope.dispatchEvent(new Event(event));
    await capture.drained();
    expect(written(backend).at(-1)).toMatch(new RegExp(`^${source} \\| viewport=`));
  });

  it("records uncaught errors with their place and rejections with their reason", async () => {
    await capture.set(true);
    await capture.drained();
    const before = written(backend).length;
    scope.dispatchEvent(new ErrorEvent("error", { message: "Uncaught oops", filename: "app://index.js", lineno: 3, colno: 7 }));
    const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
    rejection.reason = "nope";
    scope.dispatchEvent(rejection);
    await capture.drained();
    expect(written(backend).slice(before)).toEqual(["window:error | Uncaught oops (app://index.js:3:7)", "window:unhandledrejection | nope"]);
  });

  it("records nothing outside the desktop", async () => {
    removeFakeBackend();
    console.error("not kept");
    await expect(capture.set(true)).resolves.toBe("");
    capture.record("window:error", "x");
    await capture.drained();
    expect(written(backend)).toEqual([]);
  });
});

function recordInfo(capture: DebugCapture) {
  capture.record("operation:preference", "map projection=globe");
}
