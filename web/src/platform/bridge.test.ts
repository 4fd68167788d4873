import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WEB_PREVIEW_RUNTIME_INFO } from "./build-info";
import {
  callCommand,
  commandErrorText,
  convertAssetUrl,
  createChannel,
  emit,
  ensureNotificationPermission,
  fetchJson,
  getRuntimeInfo,
  isDesktopApp,
  listen,
  openExternalUrl,
} from "./bridge";
import { installFakeBackend, removeFakeBackend } from "./testing/fake-backend";

afterEach(() => {
  removeFakeBackend();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// Lets every queued promise job and zero-delay callback run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("desktop detection", () => {
  it("looks for the shell's marker on every call", () => {
    expect(isDesktopApp()).toBe(false);
    installFakeBackend();
    expect(isDesktopApp()).toBe(true);
    removeFakeBackend();
    expect(isDesktopApp()).toBe(false);
  });
});

describe("callCommand", () => {
  it("passes the arguments and resolves with the answer", async () => {
    const fake = installFakeBackend({
      commands: { get_runtime_info: { value: { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" } } },
    });
    await expect(callCommand("get_runtime_info")).resolves.toEqual({
      productName: "QuorvelWeather",
      version: "1.0.12-beta.1",
      platform: "linux",
    });
    await callCommand("set_native_locale", { locale: "ja" }).catch(() => {});
    expect(fake.calls.map((call) => [call.name, call.args])).toEqual([
      ["get_runtime_info", {}],
      ["set_native_locale", { locale: "ja" }],
    ]);
  });

  it("rejects with the back end's text unchanged", async () => {
    installFakeBackend({ commands: { get_jma_earthquake_file: { error: "JMA response too large" } } });
    const rejection = await callCommand("get_jma_earthquake_file", { file: "list.json" }).catch((reason: unknown) => reason);
    expect(rejection).toBe("JMA response too large");
  });

  it("an unscripted command answers as a part missing from the build does", async () => {
    installFakeBackend();
    await expect(callCommand("get_station_reading")).rejects.toBe("get_station_reading is not available in this build");
  });

  it("answers in scripted order, the last answer repeating", async () => {
    installFakeBackend({
      commands: { renew_map_feed_subscription: [{ value: true }, { value: false }] },
    });
    const answers = [];
    for (let i = 0; i < 3; i += 1) answers.push(await callCommand("renew_map_feed_subscription", { consumerId: "feed-1-1" }));
    expect(answers).toEqual([true, false, false]);
  });

  it("rejects in Web Preview without reaching anything", async () => {
    await expect(callCommand("get_runtime_info")).rejects.toBe("get_runtime_info requires the desktop application");
  });
});

describe("commandErrorText", () => {
  it.each([
    ["a non-empty text stands", "Outside J-SHIS coverage", "面板文字", "Outside J-SHIS coverage"],
    ["an empty text takes the caller's", "", "面板文字", "面板文字"],
    ["a non-text takes the caller's", { code: 1 }, "面板文字", "面板文字"],
    ["an Error without a caller's text gives its message", new Error("boom"), undefined, "boom"],
    ["an empty text without a caller's text stays empty", "", undefined, ""],
  ])("%s", (_, reason, fallback, expected) => {
    expect(commandErrorText(reason, fallback)).toBe(expected);
  });
});

describe("channels", () => {
  const subscribe = async (order: number[], end: boolean) => {
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: {
          value: [],
          channel: { messages: ["first", "second", "third"], order, end },
        },
      },
    });
    const received: unknown[] = [];
    let ended = 0;
    const onUpdate = createChannel<unknown>(
      (message) => received.push(message),
      () => (ended += 1),
    );
    await callCommand("subscribe_map_feeds", { request: { consumerId: "feed-1-1", sources: ["eew"] }, onUpdate });
    await settle();
    return { fake, received, ended: () => ended, channel: onUpdate };
  };

  it("hands messages delivered as 2, 0, 1 over as 0, 1, 2", async () => {
    const { received } = await subscribe([2, 0, 1], false);
    expect(received).toEqual(["first", "second", "third"]);
  });

  it("holds an early message until the earlier ones came", async () => {
    const { fake, received, channel } = await subscribe([], false);
    fake.post(channel.id, "third", 2);
    fake.post(channel.id, "second", 1);
    expect(received).toEqual([]);
    fake.post(channel.id, "first", 0);
    expect(received).toEqual(["first", "second", "third"]);
  });

  it("frees the registration after the end marker and nothing arrives later", async () => {
    const { fake, received, ended, channel } = await subscribe([1, 0, 2], true);
    expect(received).toEqual(["first", "second", "third"]);
    expect(fake.channelIds()).toEqual([]);
    expect(ended()).toBe(1);
    fake.post(channel.id, "late", 3);
    expect(received).toEqual(["first", "second", "third"]);
  });

  it("an end marker ahead of missing messages waits for them", async () => {
    const { fake, received, ended, channel } = await subscribe([], false);
    fake.post(channel.id, "first", 0);
    fake.end(channel.id, 3);
    expect(ended()).toBe(0);
    fake.post(channel.id, "third", 2);
    fake.post(channel.id, "second", 1);
    expect(received).toEqual(["first", "second", "third"]);
    expect(ended()).toBe(1);
  });

  it("a handler that throws does not stop the messages after it", async () => {
    installFakeBackend();
    const received: string[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    const channel = createChannel<string>((message) => {
      received.push(message);
      if (message === "first") throw new Error("handler failed");
    });
    const fake = (globalThis as { __QUORVEL_FAKE__?: { post(id: number, m: unknown, i?: number): void } }).__QUORVEL_FAKE__!;
    fake.post(channel.id, "second", 1);
    fake.post(channel.id, "first", 0);
    expect(received).toEqual(["first", "second"]);
  });
});

describe("events", () => {
  it("delivers a back-end event to the page's listener until it stops listening", async () => {
    const fake = installFakeBackend();
    const payloads: unknown[] = [];
    const unlisten = await listen("quorvel-dmdata", (payload) => payloads.push(payload));
    fake.event("quorvel-dmdata", { kind: "decodeError", error: "invalid_response" });
    unlisten();
    await settle();
    fake.event("quorvel-dmdata", { kind: "decodeError", error: "network" });
    expect(payloads).toEqual([{ kind: "decodeError", error: "invalid_response" }]);
    await emit("self-detected-presented", { enabled: false });
    expect(fake.calls.map((call) => [call.kind, call.name, call.args])).toEqual([
      ["listen", "quorvel-dmdata", null],
      ["unlisten", "quorvel-dmdata", null],
      ["emit", "self-detected-presented", { enabled: false }],
    ]);
  });

  it("registers and sends nothing in Web Preview", async () => {
    const unlisten = await listen("main-window-close-requested", () => {});
    expect(typeof unlisten).toBe("function");
    await expect(emit("self-detected-presented", { enabled: false })).resolves.toBeUndefined();
  });
});

describe("files and URLs", () => {
  it.each([
    ["data: URLs pass unchanged on the desktop", true, "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["a path becomes an asset URL on the desktop", true, "/home/user/壁纸.png", "asset://localhost/%2Fhome%2Fuser%2F%E5%A3%81%E7%BA%B8.png"],
    ["data: URLs pass unchanged in Web Preview", false, "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
  ])("%s", (_, desktop, path, expected) => {
    if (desktop) installFakeBackend();
    expect(convertAssetUrl(path)).toBe(expected);
  });

  it("opens a web page in a cut-off tab in Web Preview and through the shell on the desktop", async () => {
    const open = vi.fn(() => null);
    vi.stubGlobal("open", open);
    window.open = open;
    await openExternalUrl("https://weather.quorvel.com/");
    expect(open).toHaveBeenCalledWith("https://weather.quorvel.com/", "_blank", "noopener,noreferrer");
    const fake = installFakeBackend();
    await openExternalUrl("https://weather.quorvel.com/");
    expect(fake.calls).toEqual([{ kind: "open-url", name: "https://weather.quorvel.com/", args: null }]);
    expect(open).toHaveBeenCalledTimes(1);
  });
});

describe("getRuntimeInfo", () => {
  it("answers the built-in record in Web Preview", async () => {
    await expect(getRuntimeInfo()).resolves.toEqual({ productName: "雀维天气", version: "1.0.12-beta.1", platform: "Web Preview" });
    expect(WEB_PREVIEW_RUNTIME_INFO.productName).toBe("雀维天气");
  });

  it("asks the back end on the desktop", async () => {
    installFakeBackend({ commands: { get_runtime_info: { value: { productName: "QuorvelWeather", version: "9", platform: "linux" } } } });
    await expect(getRuntimeInfo()).resolves.toEqual({ productName: "QuorvelWeather", version: "9", platform: "linux" });
  });
});

describe("fetchJson", () => {
  // A fetch that, like the browser's, never answers on its own and fails when its signal aborts.
  let signals: AbortSignal[];
  const neverAnswers = vi.fn((_url: string, init?: RequestInit) => {
    const signal = init?.signal as AbortSignal;
    signals.push(signal);
    return new Promise<Response>((_, reject) => {
      signal.addEventListener("abort", () => reject(signal.reason), { once: true });
    });
  });

  beforeEach(() => {
    signals = [];
    neverAnswers.mockClear();
  });

  it("times out with \"Request timed out\" at 15,000 ms and not before", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", neverAnswers);
    let outcome: unknown = "pending";
    const request = fetchJson("https://api.wolfx.jp/never").catch((error: unknown) => (outcome = error));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    await request;
    expect(outcome).toBeInstanceOf(Error);
    expect((outcome as Error).message).toBe("Request timed out");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("fails with the status of a reply that is not OK", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", vi.fn(async () => new Response("busy", { status: 503 })));
    await expect(fetchJson("https://api.wolfx.jp/busy")).rejects.toThrow(/^HTTP 503$/);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("answers the parsed body and releases the timer and the caller's signal", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", vi.fn(async () => Response.json({ ok: [1, 2] })));
    const caller = new AbortController();
    const removed = vi.spyOn(caller.signal, "removeEventListener");
    await expect(fetchJson("https://api.wolfx.jp/ok", { signal: caller.signal })).resolves.toEqual({ ok: [1, 2] });
    expect(vi.getTimerCount()).toBe(0);
    expect(removed).toHaveBeenCalledWith("abort", expect.any(Function));
  });

  it("an already aborted signal fails at once, before anything is sent", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", neverAnswers);
    const caller = new AbortController();
    caller.abort(new Error("gone"));
    await expect(fetchJson("https://api.wolfx.jp/x", { signal: caller.signal })).rejects.toThrow("gone");
    expect(neverAnswers).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("the caller's abort ends the request with the caller's reason", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", neverAnswers);
    const caller = new AbortController();
    const request = fetchJson("https://api.wolfx.jp/x", { signal: caller.signal });
    const outcome = request.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(1_000);
    caller.abort(new Error("page left"));
    expect(((await outcome) as Error).message).toBe("page left");
    expect(signals[0]?.aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("notification permission", () => {
  const browserPermission = (permission: NotificationPermission | null, answer: NotificationPermission = "denied") => {
    const requestPermission = vi.fn(async () => answer);
    vi.stubGlobal("Notification", permission === null ? undefined : { permission, requestPermission });
    return requestPermission;
  };

  it.each([
    ["the browser's granted state decides", "granted", true, true],
    ["the browser's denied state decides", "denied", true, false],
    ["an undecided browser asks the shell, which grants", "default", true, true],
    ["an undecided browser asks the shell, which refuses, then the user", "default", false, false],
  ] as const)("%s", async (_, permission, shellGrants, expected) => {
    const asked = browserPermission(permission);
    const fake = installFakeBackend({ notificationPermission: shellGrants });
    expect(await ensureNotificationPermission()).toBe(expected);
    const shellCalls = fake.calls.filter((call) => call.kind === "notification").map((call) => call.name);
    if (permission === "default") {
      expect(shellCalls).toEqual(shellGrants ? ["is-permission-granted"] : ["is-permission-granted", "request-permission"]);
    } else {
      expect(shellCalls).toEqual([]);
    }
    expect(asked).not.toHaveBeenCalled();
  });

  it("Web Preview asks the user through the browser", async () => {
    const asked = browserPermission("default", "granted");
    expect(await ensureNotificationPermission()).toBe(true);
    expect(asked).toHaveBeenCalledTimes(1);
  });
});
