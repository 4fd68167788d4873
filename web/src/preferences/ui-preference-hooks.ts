// What the preference mirror asks of other parts of the page: switching the
// text table, telling the back end the locale, synchronising the clock,
// writing operation lines to the debug capture, and dropping the imported
// theme. Each part installs its own with `configureUiPreferenceHooks`; until it
// has, the fallbacks below do the page-level part of the work.

import { isDesktopApp } from "@/platform/bridge";
import { setNativeLocale, syncNetworkTime } from "@/platform/native";
import type { NetworkTimeStrategy } from "@/platform/contracts";
import type { TableLocale } from "@/i18n/locales";
import type { UiLocale } from "./ui-preferences-record";

interface UiPreferenceHooks {
  // Switches the page to `locale` (null: the browser's language); answers the table locale in use.
  loadLocale(locale: UiLocale | null): Promise<TableLocale>;
  // Tells the back end the locale of its own texts.
  syncNativeLocale(locale: TableLocale): Promise<void>;
  // Synchronises the page's clock with a newly chosen strategy.
  syncNetworkClock(strategy: NetworkTimeStrategy): Promise<unknown>;
  // An operation line for the debug capture.
  logOperation(area: string, message: string): void;
  // Drops the active imported theme (a built-in colour mode was chosen).
  clearImportedTheme(): void | Promise<void>;
}

export { resolveLocale } from "@/i18n/text-tables";

// Until the text tables install their loader, the page has its built-in
// simplified-Chinese table only, so every choice shows (and is) "zh-CN"; the
// document is marked accordingly.
const BUILT_IN_TABLE: TableLocale = "zh-CN";

async function builtInTableOnly(): Promise<TableLocale> {
  document.documentElement.lang = BUILT_IN_TABLE;
  document.documentElement.classList.remove("standard-galactic");
  return BUILT_IN_TABLE;
}

let lastNativeLocale: TableLocale | null = null;

async function sendNativeLocale(locale: TableLocale): Promise<void> {
  if (!isDesktopApp() || locale === lastNativeLocale) return;
  await setNativeLocale(locale);
  lastNativeLocale = locale;
}

async function syncBackEndClock(strategy: NetworkTimeStrategy): Promise<unknown> {
  return syncNetworkTime(strategy, true).catch(() => null);
}

const fallbacks: UiPreferenceHooks = {
  loadLocale: builtInTableOnly,
  syncNativeLocale: sendNativeLocale,
  syncNetworkClock: syncBackEndClock,
  // Debug capture is off until its module installs itself: lines are dropped.
  logOperation: () => {},
  clearImportedTheme: () => {},
};

export const uiPreferenceHooks: UiPreferenceHooks = { ...fallbacks };

export function configureUiPreferenceHooks(hooks: Partial<UiPreferenceHooks>): void {
  Object.assign(uiPreferenceHooks, hooks);
}

// Tests: back to the fallbacks.
export function resetUiPreferenceHooks(): void {
  Object.assign(uiPreferenceHooks, fallbacks);
  lastNativeLocale = null;
}
