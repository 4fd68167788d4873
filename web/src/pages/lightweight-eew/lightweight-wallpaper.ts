// The card's background picture for the "custom" theme: the desktop wallpaper
// (an image that is not animated) or the picture stored by the custom
// wallpaper feature. Any failure leaves the card without a background.

import { convertAssetUrl } from "@/platform/bridge";
import { getDesktopWallpaper } from "@/platform/native";
import { readCustomWallpaper } from "@/wallpaper/custom-wallpaper-db";
import type { LightweightPayload } from "./payload";

export interface WallpaperImage {
  url: string;
  // Releases an object URL; nothing for other addresses.
  release(): void;
}

const keep = (url: string): WallpaperImage => ({ url, release() {} });

async function desktopWallpaper(): Promise<WallpaperImage | null> {
  const wallpaper = await getDesktopWallpaper();
  if (!wallpaper || wallpaper.kind !== "image" || wallpaper.dynamic === true) return null;
  if (typeof wallpaper.path !== "string" || wallpaper.path === "") return null;
  return keep(wallpaper.path.startsWith("data:") ? wallpaper.path : convertAssetUrl(wallpaper.path));
}

async function storedWallpaper(): Promise<WallpaperImage | null> {
  const stored = await readCustomWallpaper();
  if (!stored || stored.kind !== "image") return null;
  const url = URL.createObjectURL(stored.blob);
  return { url, release: () => URL.revokeObjectURL(url) };
}

export async function loadCardWallpaper(payload: LightweightPayload): Promise<WallpaperImage | null> {
  if (payload.theme !== "custom" || payload.wallpaperDynamic) return null;
  try {
    return payload.wallpaperSource === "desktop" ? await desktopWallpaper() : await storedWallpaper();
  } catch (reason) {
    console.warn("Lightweight wallpaper not loaded", reason);
    return null;
  }
}
