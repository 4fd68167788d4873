// Whether this installation was used before, asked once per page load: the
// quick-start record, then (in the desktop shell) a stored preferences record,
// then any of the keys an earlier run leaves in local storage. A command that
// fails is passed over and the storage keys decide.

import { isDesktopApp } from "@/platform/bridge";
import { loadAppPreferences } from "@/platform/native";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";

export const USED_BEFORE_KEYS: readonly string[] = [
  LOCAL_STORAGE.quickStartCompleted,
  LOCAL_STORAGE.appPreferences,
  LOCAL_STORAGE.accountSessionToken,
  LOCAL_STORAGE.earthquakePreferences,
  LOCAL_STORAGE.weatherHazardPreferences,
  LOCAL_STORAGE.oceanHazardPreferences,
  LOCAL_STORAGE.intelligenceSession,
];

function stored(key: string): boolean {
  try {
    return localStorage.getItem(key) !== null;
  } catch {
    return false;
  }
}

interface FirstRunCheckDeps {
  desktop: () => boolean;
  loadPreferences: () => Promise<unknown>;
  has: (key: string) => boolean;
}

const realDeps: FirstRunCheckDeps = { desktop: isDesktopApp, loadPreferences: loadAppPreferences, has: stored };

export async function checkUsedBefore(deps: FirstRunCheckDeps = realDeps): Promise<boolean> {
  if (deps.has(LOCAL_STORAGE.quickStartCompleted)) return true;
  if (deps.desktop()) {
    try {
      if ((await deps.loadPreferences()) != null) return true;
    } catch {
      // The storage keys decide.
    }
  }
  return USED_BEFORE_KEYS.some((key) => deps.has(key));
}

let check: Promise<boolean> | null = null;

// The page's one answer; a failure anywhere counts as used before.
export function installationUsedBefore(): Promise<boolean> {
  check ??= checkUsedBefore().catch(() => true);
  return check;
}
