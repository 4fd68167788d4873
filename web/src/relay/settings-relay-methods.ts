// What the main window does for each request of the settings window. The
// operations of other parts of the program (replays, speech, updates, ...)
// register themselves with `registerSettingsRelayMethod`; until one has, its
// method is refused like any unknown one.

import type { Pinia } from "pinia";
import type { Router } from "vue-router";
import { TextError } from "@/i18n/text-error";
import { focusWindow, isDesktopApp, showWindow, unminimizeWindow } from "@/platform/bridge";
import type { IntelligenceSetupInput, WeatherSetup, WeatherSetupAction } from "@/platform/contracts";
import {
  clearLocalData,
  intelligenceSetupRequest,
  openDeveloperSettingsWindow,
  restartApplication,
  weatherSetupRequest,
} from "@/platform/native";
import { getAppPreferences, getUiPreferences, updateUiPreferences } from "@/preferences/app-preferences";
import { uiPreferenceHooks } from "@/preferences/ui-preference-hooks";
import { applyExternalUiPreferences, INVALID_LOCALE, setLocale } from "@/preferences/ui-preferences";
import { UI_LOCALES, type UiLocale, type UiPreferences } from "@/preferences/ui-preferences-record";
import { QUICK_START_PREVIEW_EVENT } from "@/platform/storage-inventory";
import { relayCopy } from "./relay-protocol";
import { isRelayedStoreAction, relayedStore } from "./relayed-stores";

export const SETTINGS_RELAY_UNSUPPORTED = "不支持的设置操作。";
const INVALID_PAGE = "无效页面。";

export type RelayMethod = (value: unknown) => unknown;

const registered = new Map<string, RelayMethod>();

// Another part's operation; answers a function that takes it back.
export function registerSettingsRelayMethod(method: string, handler: RelayMethod): () => void {
  registered.set(method, handler);
  return () => {
    if (registered.get(method) === handler) registered.delete(method);
  };
}

export interface MainWindowContext {
  pinia: Pinia;
  router: Router;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// Brings the main window forward (Web Preview: focuses the tab).
export async function revealMainWindow(): Promise<void> {
  if (!isDesktopApp()) {
    window.focus();
    return;
  }
  await unminimizeWindow();
  await showWindow();
  await focusWindow();
}

// A preference patch from another window: stored, shown in this window's mirror,
// and the clock synchronised when its strategy was part of it.
export async function updateUiFromRelay(patch: unknown): Promise<UiPreferences> {
  if (!isRecord(patch)) throw new Error(SETTINGS_RELAY_UNSUPPORTED);
  const ui = await updateUiPreferences(patch as Partial<UiPreferences>);
  applyExternalUiPreferences(ui);
  if (Object.hasOwn(patch, "networkTimeStrategy")) {
    await uiPreferenceHooks.syncNetworkClock(ui.networkTimeStrategy);
  }
  return ui;
}

async function runStoreAction(pinia: Pinia, value: unknown): Promise<unknown> {
  if (!isRecord(value) || typeof value.store !== "string" || typeof value.action !== "string" || !Array.isArray(value.args)) {
    throw new Error(SETTINGS_RELAY_UNSUPPORTED);
  }
  const { store, action, args } = value as { store: string; action: string; args: unknown[] };
  if (!isRelayedStoreAction(store, action)) throw new Error(SETTINGS_RELAY_UNSUPPORTED);
  // A store no page of this window has used yet is created for the action.
  const instance = await relayedStore(pinia, store);
  const run = instance?.[action];
  if (typeof run !== "function") throw new Error(SETTINGS_RELAY_UNSUPPORTED);
  return relayCopy(await (run as (...given: unknown[]) => unknown)(...args)) ?? null;
}

// A path of the main window the settings window may send it to.
function checkMainPath(router: Router, value: unknown): string {
  if (typeof value !== "string" || !value.startsWith("/") || value.startsWith("//")) throw new Error(INVALID_PAGE);
  const target = router.resolve(value);
  const matched = target.matched.length > 0 && !target.redirectedFrom;
  const isCatchAll = target.matched.some((record) => record.path.includes(":"));
  if (!matched || isCatchAll || target.path === "/settings" || target.path === "/account") throw new Error(INVALID_PAGE);
  return target.fullPath;
}

const REPLAY_ID = /^[a-z0-9][A-Za-z0-9_-]{0,95}$/;

function settingsRelayMethods(context: MainWindowContext): Record<string, RelayMethod> {
  return {
    "get-preferences": () => getAppPreferences(),
    "get-ui": () => getUiPreferences(),
    "update-ui": (patch) => updateUiFromRelay(patch),
    "set-locale": async (locale) => {
      if (locale !== null && !(UI_LOCALES as readonly unknown[]).includes(locale)) throw new Error(INVALID_LOCALE);
      await setLocale(locale as UiLocale | null);
      return null;
    },
    "store-action": (value) => runStoreAction(context.pinia, value),
    navigate: async (path) => {
      await context.router.push(checkMainPath(context.router, path));
      if (isDesktopApp()) await revealMainWindow();
      return null;
    },
    "return-main": async () => {
      await revealMainWindow();
      return null;
    },
    developer: async () => {
      await openDeveloperSettingsWindow();
      return null;
    },
    "qwr-replay": (id) => {
      if (typeof id !== "string" || !REPLAY_ID.test(id)) throw new TextError("replay.invalidId");
      return runRegistered("qwr-replay", id);
    },
    "qwr-unload": (id) => {
      if (typeof id !== "string" || !REPLAY_ID.test(id)) throw new TextError("replay.invalidId");
      return runRegistered("qwr-unload", id);
    },
    restart: async () => {
      await restartApplication();
      return null;
    },
    "clear-data": async () => {
      await clearLocalData();
      return null;
    },
    "quick-start": () => {
      window.dispatchEvent(new Event(QUICK_START_PREVIEW_EVENT));
      return null;
    },
    "intelligence-setup": (value) => {
      const input = isRecord(value) ? (value.input as IntelligenceSetupInput | null) : null;
      return intelligenceSetupRequest(input ?? null);
    },
    "weather-setup": (value) => {
      if (!isRecord(value) || typeof value.action !== "string") throw new Error(SETTINGS_RELAY_UNSUPPORTED);
      return weatherSetupRequest(value.action as WeatherSetupAction, (value.setup ?? null) as WeatherSetup | null);
    },
  };
}

function runRegistered(method: string, value: unknown): unknown {
  const handler = registered.get(method);
  if (!handler) throw new Error(SETTINGS_RELAY_UNSUPPORTED);
  return handler(value);
}

export async function runSettingsRelayMethod(context: MainWindowContext, method: unknown, value: unknown): Promise<unknown> {
  if (typeof method !== "string") throw new Error(SETTINGS_RELAY_UNSUPPORTED);
  const table = settingsRelayMethods(context);
  const own = Object.hasOwn(table, method) ? table[method] : undefined;
  const result = await (own ? own(value) : runRegistered(method, value));
  return result === undefined ? null : result;
}
