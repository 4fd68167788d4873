// The fake back ends of the main page and the settings window that the
// settings-window browser tests start from.

import type { FakeAnswers, FakeBackendScript } from "../src/platform/testing/fake-backend-script";
import { startPageServer, type PageServer } from "./page-server";

export const SESSION_TOKEN = "fake-session-token-7f3a9c";

export const runtime = { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" };
export const geometry = { current: { width: 1280, height: 800 }, maximum: { width: 1920, height: 1080 } };
export const clock = {
  unixMilliseconds: Date.parse("2026-12-14T08:00:00Z"),
  source: "ntp.aliyun.com",
  synchronized: true,
  synchronizedAtUnixMilliseconds: Date.parse("2026-12-14T07:59:30Z"),
  strategy: "auto" as const,
  correctionMilliseconds: 0,
  revision: 1,
};

// The weather set-up status with Open-Meteo chosen and nothing bound.
export const openMeteoStatus = {
  configurationSupported: true,
  configured: false,
  hasKeyPair: false,
  providerId: "open-meteo" as const,
  publicKey: null,
  apiHostLabel: null,
  projectIdLabel: null,
  credentialIdLabel: null,
  message: null,
};

export function mainScript(ui: Record<string, unknown>, extra: FakeAnswers = {}): FakeBackendScript {
  return {
    commands: {
      get_runtime_info: { value: runtime },
      load_app_preferences: { value: { schemaVersion: 3, ui: { locale: "zh-CN", ...ui } } },
      save_app_preferences: { value: null },
      set_native_locale: { value: null },
      load_account_session_token: { value: SESSION_TOKEN },
      open_settings_window: { value: null },
      open_developer_settings_window: { value: null },
      get_network_time: { value: clock },
      sync_network_time: { value: clock },
      ...extra,
    },
  };
}

export function settingsScript(): FakeBackendScript {
  return {
    commands: {
      get_runtime_info: { value: runtime },
      set_native_locale: { value: null },
      get_main_window_geometry: { value: geometry },
      set_main_window_size: { value: null },
      get_background_mode_status: { value: { lightweightEnabled: false, autostartEnabled: true } },
      set_lightweight_mode: { value: { lightweightEnabled: true, autostartEnabled: true } },
      get_network_time: { value: clock },
      sync_network_time: { value: clock },
      play_app_audio: { value: null },
    },
  };
}

export const PROBE_PATH = "/relay-probe";

// The built pages, plus a blank page of the same origin at PROBE_PATH: the
// third page that listens on the relay channels and posts raw messages.
export function startProbePageServer(): Promise<PageServer> {
  return startPageServer(undefined, undefined, (_request, response, path) => {
    if (path !== PROBE_PATH) return false;
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end("<!doctype html><title>probe</title>");
    return true;
  });
}
