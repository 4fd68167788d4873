// The text tables: lookup, the page's locale and the switch between locales.
//
// Contract:
// - The simplified-Chinese table is part of this module's bundle and always
//   present; the other three are separate chunks, loaded on first use and kept
//   for the page's life. A table that fails to load is not remembered, so the
//   next switch tries again.
// - `translateText` reads the current table reactively: a component that shows
//   a text renders again when the locale changes.
// - `loadLocale`: the newest call wins. A call whose table arrives after a newer
//   call started changes nothing and answers its own resolved locale.

import { readonly, ref, shallowRef, type Ref } from "vue";
import { detectBrowserLocale, interfaceLocales, tableLocales, type InterfaceLocale, type TableLocale } from "./locales";
import zhCN, { type TextKey } from "./tables/zh-CN";

export type { TextKey } from "./tables/zh-CN";

// A table as loaded: the keys of the simplified-Chinese table, checked when the
// tables are built; looked up by text at run time.
type TextTable = Readonly<Record<string, string>>;
type TextParameters = Readonly<Record<string, unknown>>;

const FALLBACK_LOCALE: TableLocale = "zh-CN";
export const STANDARD_GALACTIC_LOCALE = "en-x-sga";
export const STANDARD_GALACTIC_CLASS = "standard-galactic";

const fallbackTable: TextTable = zhCN;

type TableModule = { default: TextTable };
const tableLoaders: Record<Exclude<TableLocale, "zh-CN">, () => Promise<TableModule>> = {
  "zh-TW": () => import("./tables/zh-TW"),
  en: () => import("./tables/en"),
  ja: () => import("./tables/ja"),
};

// ---------------------------------------------------------------- locale names

export function isSupportedLocale(value: unknown): value is TableLocale {
  return typeof value === "string" && (tableLocales as readonly string[]).includes(value);
}

export function isUiLocale(value: unknown): value is InterfaceLocale {
  return typeof value === "string" && (interfaceLocales as readonly string[]).includes(value);
}

// The table a choice shows: Standard Galactic is English; no choice follows the browser.
export function resolveLocale(locale: InterfaceLocale | null | undefined): TableLocale {
  if (locale === STANDARD_GALACTIC_LOCALE) return "en";
  if (locale === null || locale === undefined) return detectBrowserLocale();
  return locale;
}

// ---------------------------------------------------------------- page state

const currentLocaleState: Ref<TableLocale> = ref(FALLBACK_LOCALE);
const currentTable = shallowRef<TextTable>(fallbackTable);

// The resolved table locale of this page (never "en-x-sga").
export const currentLocale: Readonly<Ref<TableLocale>> = readonly(currentLocaleState);

const loadedTables = new Map<TableLocale, TextTable>([[FALLBACK_LOCALE, fallbackTable]]);
const pendingTables = new Map<TableLocale, Promise<TextTable>>();

function tableFor(locale: TableLocale): Promise<TextTable> {
  const loaded = loadedTables.get(locale);
  if (loaded) return Promise.resolve(loaded);
  let pending = pendingTables.get(locale);
  if (!pending) {
    pending = tableLoaders[locale as Exclude<TableLocale, "zh-CN">]().then(
      (module) => {
        loadedTables.set(locale, module.default);
        pendingTables.delete(locale);
        return module.default;
      },
      (reason: unknown) => {
        pendingTables.delete(locale);
        throw reason;
      },
    );
    pendingTables.set(locale, pending);
  }
  return pending;
}

// ---------------------------------------------------------------- lookup

const PLACEHOLDER = /\{(\w+)\}/g;
const hasOwn = (object: object, key: string) => Object.prototype.hasOwnProperty.call(object, key);

export function fillPlaceholders(text: string, parameters?: TextParameters): string {
  if (!parameters) return text;
  return text.replace(PLACEHOLDER, (written, name: string) => (hasOwn(parameters, name) ? String(parameters[name]) : written));
}

// A key read from a record (not written in code) is one only if the table holds it.
export function isTextKey(value: unknown): value is TextKey {
  return typeof value === "string" && hasOwn(fallbackTable, value);
}

// The key's text in the loaded table, else in simplified Chinese, else the key.
// Keys are typed: an unknown key fails the type check (and the build).
export function translateText(key: TextKey, parameters?: TextParameters): string {
  const table = currentTable.value;
  const text = hasOwn(table, key) ? table[key]! : hasOwn(fallbackTable, key) ? fallbackTable[key]! : key;
  return fillPlaceholders(text, parameters);
}

export function formatDateTime(value: Date | number, options?: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(currentLocaleState.value, options).format(value);
}

// Date and time with seconds, two-digit fields, on a 24-hour clock ("2026/01/05 07:08:09" in zh-CN).
export const DATE_TIME_WITH_SECONDS: Readonly<Intl.DateTimeFormatOptions> = {
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hourCycle: "h23",
};

// ---------------------------------------------------------------- switching

let titleKey: TextKey = "app.name";

// The key of this page's document title (the main page keeps "app.name").
export function setDocumentTitleKey(key: TextKey): void {
  titleKey = key;
  applyDocumentTitle();
}

function applyDocumentTitle(): void {
  const title = translateText(titleKey);
  if (document.title !== title) document.title = title;
}

function applyDocument(requested: InterfaceLocale | null, resolved: TableLocale): void {
  const root = document.documentElement;
  root.lang = resolved;
  root.classList.toggle(STANDARD_GALACTIC_CLASS, requested === STANDARD_GALACTIC_LOCALE);
  applyDocumentTitle();
}

let loadSequence = 0;

// Switches the page to `requested` (null: the browser's language) and answers the table locale.
export async function loadLocale(requested: InterfaceLocale | null): Promise<TableLocale> {
  const sequence = ++loadSequence;
  const resolved = resolveLocale(requested);
  if (resolved !== currentLocaleState.value) {
    const table = await tableFor(resolved);
    if (sequence !== loadSequence) return resolved;
    currentTable.value = table;
    currentLocaleState.value = resolved;
  }
  applyDocument(requested, resolved);
  return resolved;
}

// Tests: a fresh page.
export function resetTextTables(): void {
  loadSequence = 0;
  currentLocaleState.value = FALLBACK_LOCALE;
  currentTable.value = fallbackTable;
  titleKey = "app.name";
}
