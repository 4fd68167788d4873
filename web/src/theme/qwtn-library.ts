// The imported themes kept on this machine (at most 30, one per id) and the
// one that is active, in localStorage. Every item is checked again whenever
// the library is read: one bad item and the whole library reads as empty, so
// a tampered store is never partly used.
//
// Applying colours: an active imported theme colours the page only while the
// effective colour mode is its base mode ("light" for a light theme, "color"
// for a dark one); each change first removes every property the previous
// theme set.

import { reactive } from "vue";
import { APP_VERSION } from "@/platform/build-info";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";
import { checkQwtnPackage, COLOR_ROLES, QwtnError, type QwtnPackage } from "./qwtn-schema";

const QWTN_LIBRARY_LIMIT = 30;
const QWTN_LIBRARY_TEXT = {
  full: "最多保存 30 个主题，请先移除不再使用的主题。",
  missing: "请重新导入此主题。",
} as const;

interface QwtnLibrary {
  items: QwtnPackage[];
  active: string | null;
}

export const qwtnLibrary: QwtnLibrary = reactive({ items: [], active: null });

function readStored(text: string | null): QwtnLibrary {
  const empty = { items: [], active: null };
  if (text === null) return empty;
  try {
    const stored = JSON.parse(text) as { items?: unknown; active?: unknown };
    if (!Array.isArray(stored.items) || stored.items.length > QWTN_LIBRARY_LIMIT) return empty;
    const items = stored.items.map((item) => checkQwtnPackage(item, APP_VERSION));
    if (new Set(items.map((item) => item.manifest.id)).size !== items.length) return empty;
    const active = typeof stored.active === "string" && items.some((item) => item.manifest.id === stored.active) ? stored.active : null;
    return { items, active };
  } catch {
    return empty;
  }
}

export function loadQwtnLibrary(): QwtnLibrary {
  let text: string | null = null;
  try {
    text = localStorage.getItem(LOCAL_STORAGE.qwtnLibrary);
  } catch {
    text = null;
  }
  Object.assign(qwtnLibrary, readStored(text));
  return qwtnLibrary;
}

// Stores `next` and then shows it; a failed write leaves the library as it was.
function commit(next: QwtnLibrary): void {
  localStorage.setItem(LOCAL_STORAGE.qwtnLibrary, JSON.stringify({ items: next.items, active: next.active }));
  Object.assign(qwtnLibrary, next);
}

export function addQwtnTheme(value: QwtnPackage): QwtnPackage {
  const checked = checkQwtnPackage(value, APP_VERSION);
  const others = qwtnLibrary.items.filter((item) => item.manifest.id !== checked.manifest.id);
  if (others.length >= QWTN_LIBRARY_LIMIT) throw new QwtnError(QWTN_LIBRARY_TEXT.full);
  const replacing = others.length !== qwtnLibrary.items.length;
  const items = replacing
    ? qwtnLibrary.items.map((item) => (item.manifest.id === checked.manifest.id ? checked : item))
    : [...qwtnLibrary.items, checked];
  commit({ items, active: qwtnLibrary.active });
  return checked;
}

export function activateQwtnTheme(id: string | null): void {
  if (id !== null && !qwtnLibrary.items.some((item) => item.manifest.id === id)) throw new QwtnError(QWTN_LIBRARY_TEXT.missing);
  if (id === qwtnLibrary.active) return;
  commit({ items: qwtnLibrary.items, active: id });
}

export function removeQwtnTheme(id: string): void {
  commit({
    items: qwtnLibrary.items.filter((item) => item.manifest.id !== id),
    active: qwtnLibrary.active === id ? null : qwtnLibrary.active,
  });
}

function activeQwtnTheme(): QwtnPackage | null {
  return qwtnLibrary.items.find((item) => item.manifest.id === qwtnLibrary.active) ?? null;
}

export function baseModeOf(item: QwtnPackage): "light" | "color" {
  return item.theme.appearance === "light" ? "light" : "color";
}

// ---------------------------------------------------------------- applying colours

const THEME_ALIASES = ["text", "text-muted", "text-subtle", "primary", "info", "success", "warning", "danger"] as const;
let appliedProperties: string[] = [];

// The custom properties an imported theme sets, in the order they are set.
function importedThemeProperties(item: QwtnPackage): [string, string][] {
  const { colors, effects = {}, shape = {} } = item.theme;
  const properties: [string, string][] = COLOR_ROLES.map(([role, property]) => [`--qw-${property}`, colors[role]]);
  for (const alias of THEME_ALIASES) properties.push([`--qw-theme-${alias}`, `var(--qw-${alias})`]);
  properties.push(["--qw-theme-card-bg", "var(--qw-surface-raised)"], ["--qw-surface-translucent", "var(--qw-surface)"]);
  if (shape.smallRadius !== undefined) properties.push(["--qw-radius-sm", `${shape.smallRadius}px`]);
  if (shape.mediumRadius !== undefined) properties.push(["--qw-radius-md", `${shape.mediumRadius}px`]);
  if (shape.largeRadius !== undefined) properties.push(["--qw-radius-lg", `${shape.largeRadius}px`]);
  if (effects.shadowStrength !== undefined) {
    properties.push(
      ["--qw-shadow", `0 18px 48px rgb(0 0 0 / ${effects.shadowStrength})`],
      ["--qw-shadow-soft", `0 8px 24px rgb(0 0 0 / ${effects.shadowStrength / 2})`],
    );
  }
  const glow = (effects.glowStrength ?? 0.15) * 100;
  const topRight = effects.topRightGlow ?? colors.primary.slice(0, 7);
  const bottomLeft = effects.bottomLeftGlow ?? colors.primaryStrong.slice(0, 7);
  properties.push([
    "--qw-imported-background",
    `radial-gradient(circle at top right, color-mix(in srgb, ${topRight} ${glow}%, transparent), transparent 40%), ` +
      `radial-gradient(circle at bottom left, color-mix(in srgb, ${bottomLeft} ${glow}%, transparent), transparent 40%), ` +
      colors.background,
  ]);
  return properties;
}

export function applyImportedTheme(effectiveMode: string, root: HTMLElement = document.documentElement): void {
  for (const property of appliedProperties) root.style.removeProperty(property);
  appliedProperties = [];
  delete root.dataset.qwtn;
  const item = activeQwtnTheme();
  if (!item || baseModeOf(item) !== effectiveMode) return;
  for (const [property, value] of importedThemeProperties(item)) {
    root.style.setProperty(property, value);
    appliedProperties.push(property);
  }
  root.dataset.qwtn = item.manifest.id;
}

// Another window changed the library: read it again.
export function watchQwtnLibraryStorage(onChange: () => void): () => void {
  const listener = (event: StorageEvent) => {
    if (event.key !== LOCAL_STORAGE.qwtnLibrary && event.key !== null) return;
    loadQwtnLibrary();
    onChange();
  };
  window.addEventListener("storage", listener);
  return () => window.removeEventListener("storage", listener);
}
