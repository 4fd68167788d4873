// What every command wrapper shares: the Web Preview stand-ins' storage keys,
// the desktop-only refusal, and which window the page runs in.

import { LOCAL_STORAGE, SESSION_STORAGE } from "./storage-inventory";
import { windowRole } from "./window-role";

// Storage keys of the Web Preview stand-ins.
export const PREFERENCES_STORAGE_KEY = LOCAL_STORAGE.appPreferences;
export const SESSION_TOKEN_STORAGE_KEY = SESSION_STORAGE.accountSessionToken;

// Refusal of a desktop-only command that a page called in Web Preview anyway.
function desktopOnlyText(command: string): string {
  return `${command} requires the desktop application`;
}

export function desktopOnly<T>(command: string): Promise<T> {
  return Promise.reject(desktopOnlyText(command));
}

export function inSettingsWindow(): boolean {
  return windowRole() === "settings";
}

export function inDeveloperWindow(): boolean {
  return windowRole() === "developer";
}
