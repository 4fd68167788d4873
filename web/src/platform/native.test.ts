import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commandErrorText } from "./bridge";
import * as native from "./native";
import { installFakeBackend, removeFakeBackend } from "./testing/fake-backend";
import { installMainWindowRelay, setWindowRole } from "./window-role";

const appearance = {
  theme: "dark",
  wallpaperSource: "none",
  wallpaperDynamic: false,
  intensityScale: "jma",
  soundEnabled: true,
  soundVolume: 0.8,
};

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  native.resetPreviewBackgroundMode();
});

afterEach(() => {
  removeFakeBackend();
  setWindowRole("main");
  installMainWindowRelay("settings", null);
  installMainWindowRelay("developer", null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const rejection = (promise: Promise<unknown>) => promise.then(() => "resolved", (reason: unknown) => reason);

describe("Web Preview refusals", () => {
  it.each([
    ["set_main_window_size", () => native.setMainWindowSize({ width: 1280, height: 800 }), "Desktop window required"],
    ["synthesize_cloud_tts", () => native.synthesizeCloudTts({} as never, {} as never), "云端 TTS 需要在桌面 App 中测试。"],
    ["cancel_cloud_tts", () => native.cancelCloudTts("id"), "云端 TTS 需要在桌面 App 中测试。"],
    ["get_desktop_wallpaper", () => native.getDesktopWallpaper(), "桌面壁纸只能在 Windows 客户端中读取。"],
    ["get_direct_global_stations", () => native.getDirectGlobalStations(), "全球台站直连需要桌面客户端"],
    ["get_gq_station_snapshot on the map", () => native.getGqStationSnapshot("map"), "需要桌面原生连接"],
    ["get_gq_station_snapshot in the developer preview", () => native.getGqStationSnapshot("developer"), "GQ 台站数据模式需要桌面原生连接。"],
    ["decode_qwr_miniseed", () => native.decodeQwrMiniseed({} as never), "miniSEED 回放需要桌面端的本地解码器。"],
    ["show_lightweight_notification", () => native.showLightweightNotification("t", "b"), "permission-denied"],
    ["weather_setup_request save", () => native.weatherSetupRequest("save", { apiHost: "a", projectId: "p", credentialId: "c" }), "请在桌面应用中配置本机天气"],
    ["get_app_memory_usage without a heap", () => native.getAppMemoryUsage(), "当前预览环境不支持内存统计"],
    ["dmdata_request (the panel's own text shows)", () => native.dmdataRequest("history_list", {}), ""],
  ])("%s", async (_, call, text) => {
    expect(await rejection(call())).toBe(text);
  });

  it("weather setup status answers the fixed record", async () => {
    await expect(native.weatherSetupRequest("status")).resolves.toEqual({
      configurationSupported: false,
      configured: false,
      hasKeyPair: false,
      providerId: null,
      publicKey: null,
      apiHostLabel: null,
      projectIdLabel: null,
      credentialIdLabel: null,
      message: "请在桌面应用中配置本机天气",
    });
  });

  it("answers without a back end where the page has its own equivalent", async () => {
    expect(await native.getNetworkTime()).toBeNull();
    expect(await native.computeSrevHyp({} as never)).toBeNull();
    expect(await native.revealMainWindowForAlert()).toBe(false);
    expect(await native.requestBalancedMemoryStandby()).toBe(false);
    expect(await native.getDesktopWallpaperIdentity()).toBeNull();
    expect(await native.selfDetectedHistory()).toBeNull();
    await expect(native.stopGqStations()).resolves.toBeUndefined();
    await expect(native.stopDirectGlobalStations()).resolves.toBeUndefined();
    await expect(native.hideMainWindow()).resolves.toBeUndefined();
  });

  it("keeps the background mode as a record of the page", async () => {
    expect(await native.getBackgroundModeStatus()).toEqual({ lightweightEnabled: false, autostartEnabled: false });
    expect(await native.setAutostartEnabled(true)).toEqual({ lightweightEnabled: false, autostartEnabled: true });
    expect(await native.runLightweightModeTest(appearance)).toEqual({ lightweightEnabled: true, autostartEnabled: true });
    expect(await native.setLightweightMode(false, appearance)).toEqual({ lightweightEnabled: false, autostartEnabled: true });
  });

  it("keeps preferences in local storage and the session token in session storage", async () => {
    expect(await native.loadAppPreferences()).toBeNull();
    await native.saveAppPreferences({ ui: { locale: "ja" } });
    expect(localStorage.getItem("quorvel.app-preferences.v1")).toBe('{"ui":{"locale":"ja"}}');
    expect(await native.loadAppPreferences()).toEqual({ ui: { locale: "ja" } });

    expect(await native.loadAccountSessionToken()).toBeNull();
    await native.saveAccountSessionToken("token-text");
    expect(sessionStorage.getItem("quorvel.account.session-token.v1")).toBe("token-text");
    await native.clearAccountSessionToken();
    expect(await native.loadAccountSessionToken()).toBeNull();
  });

  it("takes the window's geometry from the browser", async () => {
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(1024);
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(700);
    vi.spyOn(window.screen, "availWidth", "get").mockReturnValue(800);
    vi.spyOn(window.screen, "availHeight", "get").mockReturnValue(0);
    expect(await native.getMainWindowGeometry()).toEqual({
      current: { width: 1024, height: 700 },
      maximum: { width: 960, height: 16384 },
    });
  });

  it("reads the script heap where the browser reports one", async () => {
    Object.defineProperty(performance, "memory", {
      value: { usedJSHeapSize: 4096, totalJSHeapSize: 8192 },
      configurable: true,
    });
    try {
      expect(await native.getAppMemoryUsage()).toEqual({ kind: "script-heap", usedBytes: 4096, totalBytes: 8192 });
    } finally {
      delete (performance as { memory?: unknown }).memory;
    }
  });

  it("reports a blocked popup with the window's own text", async () => {
    const open = vi.fn(() => null);
    window.open = open;
    expect(await rejection(native.openSettingsWindow("map"))).toBe("独立窗口被浏览器拦截，请允许此站点弹出窗口。");
    expect(open).toHaveBeenCalledWith(
      "settings.html#/settings?section=map",
      "quorvel-settings",
      "popup=yes,width=1180,height=820,resizable=yes,scrollbars=yes",
    );
    expect(await rejection(native.openEewTestWindow())).toBe("测试窗口被浏览器拦截，请允许本站弹出窗口。");
    expect(open).toHaveBeenLastCalledWith("/eew-test.html", "quorvel-eew-test", "popup=yes,width=640,height=900,resizable=yes,scrollbars=yes");
  });

  it("fetches the JMA files itself and refuses names the back end would refuse", async () => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      return new Response("[]", { status: 200 });
    });
    expect(await native.getJmaEarthquakeFile("list.json")).toBe("[]");
    expect(await native.getJmaEarthquakeFile("20261214093000_0_VXSE53_270000.xml")).toBe("[]");
    expect(await rejection(native.getJmaEarthquakeFile("../secret"))).toBe("Invalid JMA earthquake filename");
    expect(fetched).toEqual([
      "https://www.jma.go.jp/bosai/quake/data/list.json",
      "https://www.data.jma.go.jp/developer/xml/data/20261214093000_0_VXSE53_270000.xml",
    ]);
  });

  it("fetches the JMA tsunami files without the browser's cache", async () => {
    const calls: Array<[string, RequestInit | undefined]> = [];
    vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
      calls.push([url, init]);
      return new Response("[]", { status: 200 });
    });
    expect(await native.getJmaTsunami("list.json")).toBe("[]");
    expect(await rejection(native.getJmaTsunami("../list.json"))).toBe("Invalid JMA tsunami filename");
    expect(calls.map(([url, init]) => `${url} ${init?.cache}`)).toEqual([
      "https://www.jma.go.jp/bosai/tsunami/data/list.json no-store",
    ]);
  });
});

describe("site services in Web Preview", () => {
  const respondWith = (response: () => Response | Promise<Response>) => vi.stubGlobal("fetch", async () => response());
  const big = "x".repeat(64 * 1024 + 1);

  it.each([
    ["J-SHIS 404 is no data", () => new Response("", { status: 404 }), null],
    ["J-SHIS 503", () => new Response("", { status: 503 }), "J-SHIS unavailable"],
    ["J-SHIS network failure", () => Promise.reject(new TypeError("Failed to fetch")), "J-SHIS unavailable"],
    ["J-SHIS not JSON", () => new Response("<html>", { status: 200 }), "Invalid J-SHIS response"],
    ["J-SHIS status Error", () => new Response('{"status":"Error"}', { status: 200 }), "Invalid J-SHIS response"],
    ["J-SHIS over 64 KiB", () => new Response(big, { status: 200 }), "J-SHIS response too large"],
  ])("%s", async (_what, response, expected) => {
    respondWith(response);
    const answer = await native.getJapanSiteAmplification(139.767, 35.681).then(
      (value) => value,
      (reason: unknown) => reason,
    );
    expect(answer).toEqual(expected);
  });

  it("bounds the USGS answer", async () => {
    respondWith(() => new Response(big, { status: 200 }));
    expect(await rejection(native.getGlobalSite(-122.4, 37.8))).toBe("USGS response too large");
    respondWith(() => new Response('{"features":[]}', { status: 200 }));
    expect(await native.getGlobalSite(-122.4, 37.8)).toEqual({ features: [] });
  });
});

describe("EEW history in Web Preview", () => {
  const failureText = async (promise: Promise<unknown>) => {
    const reason = await rejection(promise);
    return reason instanceof Error ? reason.message : reason;
  };

  it.each<[string, () => Response | Promise<Response>, string]>([
    ["a 503", () => new Response("busy", { status: 503 }), "历史 EEW 查询失败（503）"],
    ["a 404", () => new Response("", { status: 404 }), "历史 EEW 查询失败（404）"],
    ["an answer over 4 MiB", () => new Response("x".repeat(4 * 1024 * 1024 + 1), { status: 200 }), "History response too large"],
  ])("refuses %s", async (_what, response, text) => {
    vi.stubGlobal("fetch", async () => response());
    expect(await failureText(native.getEewHistory("china", "events", "page=1"))).toBe(text);
  });

  it("asks without credentials and stops when the caller aborts", async () => {
    const calls: [string, RequestInit][] = [];
    vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
      calls.push([url, init]);
      return new Promise<Response>((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(init.signal!.reason)));
    });
    const controller = new AbortController();
    const pending = native.getEewHistory("china", "events", "page=1", controller.signal);
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    controller.abort(new Error("left the page"));
    expect(await failureText(pending)).toBe("left the page");
    expect([calls[0]![0].endsWith("/api/v1/events?page=1"), calls[0]![1].credentials]).toEqual([true, "omit"]);
    expect(await failureText(native.getEewHistory("japan", "", "", controller.signal))).toBe("left the page");
    expect(calls).toHaveLength(1);
  });
});

describe("on the desktop", () => {
  it.each([
    ["set_main_window_size", () => native.setMainWindowSize({ width: 1, height: 1 }), "set_main_window_size", "size out of range"],
    ["get_jma_earthquake_file", () => native.getJmaEarthquakeFile("list.json"), "get_jma_earthquake_file", "JMA response too large"],
    ["weather_setup_request", () => native.weatherSetupRequest("use_qweather"), "weather_setup_request", "请先绑定和风天气"],
    ["get_desktop_wallpaper", () => native.getDesktopWallpaper(), "get_desktop_wallpaper", "无法授权当前壁纸文件"],
  ] as const)("%s passes the back end's text through unchanged", async (_, call, command, text) => {
    installFakeBackend({ commands: { [command]: { error: text } } });
    expect(await rejection(call())).toBe(text);
  });

  it("answers the history request's text, and drops it when the caller aborts first", async () => {
    const fake = installFakeBackend({ commands: { get_eew_history: [{ value: "<html>" }, { value: "late", delayMs: 60_000 }] } });
    expect(await native.getEewHistory("japan", "202402", "")).toBe("<html>");
    const controller = new AbortController();
    const pending = native.getEewHistory("china", "events", "page=1", controller.signal);
    await vi.waitFor(() => expect(fake.callsOf("get_eew_history")).toHaveLength(2));
    controller.abort(new Error("left the page"));
    expect(await rejection(pending)).toEqual(new Error("left the page"));
    expect(fake.callsOf("get_eew_history")).toEqual([
      { provider: "japan", path: "202402", query: "" },
      { provider: "china", path: "events", query: "page=1" },
    ]);
  });

  it("an empty rejection of the intelligence setup is replaced by the setup's own text", async () => {
    installFakeBackend({ commands: { intelligence_setup_request: { error: "" } } });
    expect(await rejection(native.intelligenceSetupRequest(null))).toBe("本机雀维智能配置服务暂不可用");
  });

  it("hands the monitor a JMA tsunami file as text, as in Web Preview", async () => {
    const list = [{ rdt: "2026-07-15T12:05:00+09:00", json: "20260715120500_20260715115500_VTSE41_1.json" }];
    const fake = installFakeBackend({ commands: { get_jma_tsunami: { value: list } } });
    expect(await native.getJmaTsunami("list.json")).toBe(
      '[{"rdt":"2026-07-15T12:05:00+09:00","json":"20260715120500_20260715115500_VTSE41_1.json"}]',
    );
    expect(fake.callsOf("get_jma_tsunami")).toEqual([{ file: "list.json" }]);
  });

  it("calls the command with the documented arguments", async () => {
    const fake = installFakeBackend({ commands: { set_lightweight_mode: { value: { lightweightEnabled: true, autostartEnabled: false } } } });
    await native.setLightweightMode(true, appearance);
    expect(fake.callsOf("set_lightweight_mode")).toEqual([{ enabled: true, appearance, minimumMagnitude: 0 }]);
  });

  it("runs map-feed subscribe and unsubscribe one after another", async () => {
    const fake = installFakeBackend({
      commands: {
        subscribe_map_feeds: { value: [], delayMs: 30 },
        unsubscribe_map_feeds: { value: null },
      },
    });
    const channel = { id: 7, toJSON: () => "__CHANNEL__:7" };
    const subscribed = native.subscribeMapFeeds({ consumerId: "feed-1-1", sources: ["eew"] }, channel);
    const unsubscribed = native.unsubscribeMapFeeds("feed-1-1");
    await new Promise((resolve) => setTimeout(resolve, 10));
    // The unsubscribe waits for the subscribe's answer.
    expect(fake.calls.map((call) => call.name)).toEqual(["subscribe_map_feeds"]);
    await Promise.all([subscribed, unsubscribed]);
    expect(fake.calls.map((call) => call.name)).toEqual(["subscribe_map_feeds", "unsubscribe_map_feeds"]);
  });

  it("a failed subscribe does not hold the queue", async () => {
    installFakeBackend({
      commands: { subscribe_map_feeds: { error: "Invalid feed subscription" }, unsubscribe_map_feeds: { value: null } },
    });
    const channel = { id: 7, toJSON: () => "__CHANNEL__:7" };
    expect(await rejection(native.subscribeMapFeeds({ consumerId: "x", sources: [] }, channel))).toBe("Invalid feed subscription");
    await expect(native.unsubscribeMapFeeds("x")).resolves.toBeNull();
  });
});

describe("relay windows", () => {
  it("the settings window relays what the main window owns and calls no command", async () => {
    const fake = installFakeBackend();
    setWindowRole("settings");
    const relayed: Array<[string, unknown]> = [];
    installMainWindowRelay("settings", async (method, value) => {
      relayed.push([method, value]);
      return method === "get-preferences" ? { ui: {} } : null;
    });
    await native.restartApplication();
    await native.clearLocalData();
    await native.openDeveloperSettingsWindow();
    expect(await native.loadAppPreferences()).toEqual({ ui: {} });
    await native.weatherSetupRequest("status");
    await native.intelligenceSetupRequest(null);
    expect(relayed).toEqual([
      ["restart", null],
      ["clear-data", null],
      ["developer", null],
      ["get-preferences", null],
      ["weather-setup", { action: "status", setup: null }],
      ["intelligence-setup", { input: null }],
    ]);
    expect(fake.calls).toEqual([]);
  });

  it("the developer window relays debug logging", async () => {
    const fake = installFakeBackend();
    setWindowRole("developer");
    installMainWindowRelay("developer", async () => "/logs/quorvel-weather.log");
    expect(await native.setDebugLogging(true)).toBe("/logs/quorvel-weather.log");
    expect(fake.calls).toEqual([]);
  });

  it("fails with the window's own text while no relay reaches the main window", async () => {
    setWindowRole("settings");
    const reason = await rejection(native.restartApplication());
    expect(commandErrorText(reason)).toBe("主窗口未响应，请重新打开设置。");
  });
});

describe("opening the settings window", () => {
  it("shares one open among concurrent calls, drops an unknown section and tells an open window the section", async () => {
    const fake = installFakeBackend({ commands: { open_settings_window: { value: null, delayMs: 20 } } });
    const posted: unknown[] = [];
    const listener = new BroadcastChannel(native.SETTINGS_WINDOW_CHANNEL);
    listener.onmessage = (event) => posted.push(event.data);
    await Promise.all([native.openSettingsWindow("map"), native.openSettingsWindow("weather")]);
    await native.openSettingsWindow("no-such-section");
    await vi.waitFor(() => expect(posted).toEqual([{ type: "navigate", value: "map" }]));
    listener.close();
    expect(fake.calls.map((call) => call.args)).toEqual([{ section: "map" }, { section: null }]);
  });

  it("gives up after 15 s with its own text, and the next call tries again", async () => {
    vi.useFakeTimers();
    try {
      const fake = installFakeBackend({
        commands: { open_settings_window: [{ value: null, delayMs: 60_000 }, { value: null }] },
      });
      const first = rejection(native.openSettingsWindow("about"));
      await vi.advanceTimersByTimeAsync(15_000);
      expect(await first).toBe("设置窗口未响应，请重试。");
      const second = native.openSettingsWindow(null);
      await vi.advanceTimersByTimeAsync(1);
      await second;
      expect(fake.calls).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the intelligence setup in Web Preview", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [400, JSON.stringify({ error: { message: "模型接口地址无效" } }), "模型接口地址无效"],
    [500, JSON.stringify({ message: "top-level text is not the error" }), "本机雀维智能配置服务暂不可用"],
    [502, "not json", "本机雀维智能配置服务暂不可用"],
    [403, JSON.stringify({ error: { message: "" } }), "本机雀维智能配置服务暂不可用"],
  ])("a %d answer fails with the answer's error.message, else the fallback", async (status, body, text) => {
    const requests: Array<[string, string]> = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      requests.push([url, init.method ?? "GET"]);
      return new Response(body, { status, headers: { "content-type": "application/json" } });
    });
    expect(await rejection(native.intelligenceSetupRequest({ baseUrl: "https://x.test/v1", model: "m" }))).toBe(text);
    expect(requests).toHaveLength(1);
    expect(requests[0]![0].endsWith("/v1/intelligence/setup")).toBe(true);
    expect(requests[0]![1]).toBe("PUT");
  });
});
