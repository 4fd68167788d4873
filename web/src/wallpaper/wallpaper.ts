// The custom wallpaper of the colour mode "custom": one state per page, loaded
// from the stored file or from the desktop, and the desktop tracking that
// reloads it when the desktop's wallpaper changes.
//
// Contract: `loadWallpaper` sets `loading`, and on failure clears the picture,
// sets `error` and rethrows; replacing the URL revokes the previous object
// URL. Tracking reads the identity at once and every 3 s, skips a tick while
// the page is hidden, outside the desktop shell or while a read runs, and
// reloads only when a known identity changed.

import { reactive } from "vue";
import { convertAssetUrl, isDesktopApp } from "@/platform/bridge";
import { getDesktopWallpaper, getDesktopWallpaperIdentity } from "@/platform/native";
import { relayToMainWindow, windowRole } from "@/platform/window-role";
import { registerSettingsRelayMethod } from "@/relay/settings-relay-methods";
import type { TextKey } from "@/i18n/text-tables";
import { readCustomWallpaper, saveCustomWallpaper, type StoredWallpaperKind } from "./custom-wallpaper-db";
import { failureMessage } from "@/platform/transfer-failure";
import { createPoller, type Poller } from "@/platform/poller";

type WallpaperKind = "image" | "video" | "scene";
type WallpaperSource = "media" | "desktop";

export interface SceneEffect {
  kind: string;
  mask: string;
  speed: number | null;
  strength: number | null;
  direction: number | null;
  scale: number | null;
}

interface WallpaperLabel {
  key: TextKey;
  name?: string;
}

interface WallpaperState {
  url: string | null;
  kind: WallpaperKind;
  dynamic: boolean;
  sceneEffects: SceneEffect[];
  sourceLabel: WallpaperLabel;
  loading: boolean;
  error: string | null;
}

const WALLPAPER_TEXT = {
  loadFailed: "自定义壁纸加载失败。",
  notMedia: "请选择图像或视频文件。",
  noDesktopWallpaper: "没有检测到 Windows 或 Wallpaper Engine 当前壁纸。",
} as const;

export const MAX_SCENE_EFFECTS = 6;
const DESKTOP_TRACKING_MS = 3_000;
const WALLPAPER_CHANGED = "wallpaper-changed";

const fresh = (): WallpaperState => ({
  url: null,
  kind: "image",
  dynamic: false,
  sceneEffects: [],
  sourceLabel: { key: "localService.wallpaperNone" },
  loading: false,
  error: null,
});

export const wallpaper: WallpaperState = reactive(fresh());
let objectUrl: string | null = null;

function showUrl(url: string | null, owned: boolean): void {
  if (objectUrl && objectUrl !== url) URL.revokeObjectURL(objectUrl);
  objectUrl = owned ? url : null;
  wallpaper.url = url;
}

function clearPicture(): void {
  showUrl(null, false);
  wallpaper.dynamic = false;
  wallpaper.sceneEffects = [];
}

const messageOf = (reason: unknown) =>
  failureMessage(reason, WALLPAPER_TEXT.loadFailed);

const finiteOrNull = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function sceneEffectsOf(scene: unknown): SceneEffect[] {
  const effects = (scene as { effects?: unknown } | null)?.effects;
  if (!Array.isArray(effects)) return [];
  return effects
    .filter((effect): effect is Record<string, unknown> => typeof effect === "object" && effect !== null)
    .filter((effect) => typeof effect.kind === "string" && typeof effect.mask === "string")
    .map((effect) => ({
      kind: effect.kind as string,
      mask: effect.mask as string,
      speed: finiteOrNull(effect.speed),
      strength: finiteOrNull(effect.strength),
      direction: finiteOrNull(effect.direction),
      scale: finiteOrNull(effect.scale),
    }));
}

export function desktopLabel(source: unknown): WallpaperLabel {
  if (typeof source === "string" && source.startsWith("wallpaper-engine")) {
    if (source.endsWith("scene")) return { key: "localService.wallpaperScene" };
    if (source.endsWith("preview")) return { key: "localService.wallpaperPreview" };
    return { key: "localService.wallpaperDynamic" };
  }
  return { key: "localService.wallpaperWindows" };
}

async function loadStored(): Promise<void> {
  const stored = await readCustomWallpaper();
  if (!stored) {
    clearPicture();
    wallpaper.sourceLabel = { key: "localService.wallpaperNoImport" };
    return;
  }
  showUrl(URL.createObjectURL(stored.blob), true);
  wallpaper.kind = stored.kind;
  wallpaper.dynamic = stored.kind === "video";
  wallpaper.sceneEffects = [];
  wallpaper.sourceLabel = { key: "localService.wallpaperLocal", name: stored.name };
}

// ---------------------------------------------------------------- desktop tracking

let knownIdentity: string | null = null;

async function loadDesktop(): Promise<void> {
  // The identity is read before the wallpaper: should the desktop change in
  // between, the tracker still holds the older identity and loads again.
  const identity = await getDesktopWallpaperIdentity().catch(() => null);
  const desktop = await getDesktopWallpaper();
  if (!desktop || typeof desktop.path !== "string" || desktop.path === "") throw new Error(WALLPAPER_TEXT.noDesktopWallpaper);
  const kind: WallpaperKind = desktop.kind === "video" || desktop.kind === "scene" ? desktop.kind : "image";
  showUrl(desktop.path.startsWith("data:") ? desktop.path : convertAssetUrl(desktop.path), false);
  wallpaper.kind = kind;
  wallpaper.dynamic = desktop.dynamic === true;
  wallpaper.sceneEffects = kind === "scene" ? sceneEffectsOf(desktop.scene) : [];
  wallpaper.sourceLabel = desktopLabel(desktop.source);
  knownIdentity = identity ?? knownIdentity;
}

let loadSequence = 0;

export async function loadWallpaper(source: WallpaperSource): Promise<void> {
  const sequence = ++loadSequence;
  wallpaper.loading = true;
  wallpaper.error = null;
  try {
    if (source === "desktop") await loadDesktop();
    else await loadStored();
  } catch (reason) {
    clearPicture();
    wallpaper.error = messageOf(reason);
    throw reason instanceof Error ? reason : new Error(wallpaper.error);
  } finally {
    if (sequence === loadSequence) wallpaper.loading = false;
  }
}

// The kind of a chosen file by its MIME type, or null for anything else.
function mediaKindOf(type: string): StoredWallpaperKind | null {
  if (type.startsWith("video/")) return "video";
  if (type.startsWith("image/")) return "image";
  return null;
}

export async function importWallpaper(file: File): Promise<void> {
  const kind = mediaKindOf(file.type);
  if (!kind) throw new Error(WALLPAPER_TEXT.notMedia);
  await saveCustomWallpaper({ blob: file, kind, name: file.name });
  await loadWallpaper("media");
  if (windowRole() !== "main") await relayToMainWindow("settings", WALLPAPER_CHANGED, null);
}

interface DesktopTrackerDeps {
  readIdentity(): Promise<string | null>;
  reload(): Promise<void>;
  visible(): boolean;
  desktop(): boolean;
  known(): string | null;
  remember(identity: string): void;
}

// Desktop tracking's tick; answers whether it read the identity.
export function createDesktopTracker(deps: DesktopTrackerDeps): () => Promise<boolean> {
  let reading = false;
  return async () => {
    if (reading || !deps.visible() || !deps.desktop()) return false;
    reading = true;
    try {
      const identity = await deps.readIdentity();
      if (identity === null) return true;
      const previous = deps.known();
      deps.remember(identity);
      if (previous !== null && identity !== previous) await deps.reload();
    } catch (reason) {
      console.warn("Desktop wallpaper identity not read", reason);
    } finally {
      reading = false;
    }
    return true;
  };
}

let tracking: Poller | null = null;

export function trackDesktopWallpaper(on: boolean): void {
  if (!on) {
    tracking?.stop();
    tracking = null;
    knownIdentity = null;
    return;
  }
  if (tracking !== null) return;
  const tick = createDesktopTracker({
    readIdentity: getDesktopWallpaperIdentity,
    reload: () => loadWallpaper("desktop").catch(() => {}),
    visible: () => document.visibilityState !== "hidden",
    desktop: isDesktopApp,
    known: () => knownIdentity,
    remember: (identity) => {
      knownIdentity = identity;
    },
  });
  // Checks at once, then on its period; the tracker itself skips a hidden window.
  tracking = createPoller(() => void tick(), { intervalMs: DESKTOP_TRACKING_MS, pauseWhenHidden: false });
  tracking.start();
}

export function releaseWallpaper(): void {
  trackDesktopWallpaper(false);
  loadSequence += 1;
  clearPicture();
  wallpaper.loading = false;
}

// The settings window imported a wallpaper: the main window loads it again.
export function answerWallpaperChanged(source: () => WallpaperSource): () => void {
  return registerSettingsRelayMethod(WALLPAPER_CHANGED, async () => {
    await loadWallpaper(source());
    return null;
  });
}

// Tests: a fresh page's state.
export function resetWallpaper(): void {
  releaseWallpaper();
  Object.assign(wallpaper, fresh());
}
