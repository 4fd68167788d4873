import { SESSION_STORAGE, standbyScrollKey } from "@/platform/storage-inventory";

// The last main-window route, kept per tab so that a page reloaded after
// standby comes back where it was.
const LAST_MAIN_ROUTE_KEY = SESSION_STORAGE.lastMainRoute;

function isMainRoute(path: string): boolean {
  return path.startsWith("/") && !path.startsWith("/settings");
}

export function rememberMainRoute(fullPath: string): void {
  if (!isMainRoute(fullPath)) return;
  try {
    sessionStorage.setItem(LAST_MAIN_ROUTE_KEY, fullPath);
  } catch {
    // Storage full or refused: the route is simply not remembered.
  }
}

export function lastMainRoute(): string {
  let stored: string | null = null;
  try {
    stored = sessionStorage.getItem(LAST_MAIN_ROUTE_KEY);
  } catch {
    stored = null;
  }
  return stored !== null && isMainRoute(stored) ? stored : "/";
}

interface ScrollPosition {
  left: number;
  top: number;
}

export function saveScrollPosition(fullPath: string, position: ScrollPosition): void {
  try {
    sessionStorage.setItem(standbyScrollKey(fullPath), JSON.stringify(position));
  } catch {
    // Not kept: the page comes back at the top.
  }
}

export function storedScrollPosition(fullPath: string): ScrollPosition | null {
  try {
    const parsed: unknown = JSON.parse(sessionStorage.getItem(standbyScrollKey(fullPath)) ?? "null");
    if (!parsed || typeof parsed !== "object") return null;
    const { left, top } = parsed as Record<string, unknown>;
    if (typeof left !== "number" || typeof top !== "number" || !Number.isFinite(left) || !Number.isFinite(top)) return null;
    return { left, top };
  } catch {
    return null;
  }
}
