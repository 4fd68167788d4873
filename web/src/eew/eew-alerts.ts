// The page's alert calls to the back end: bringing the main window forward for
// a warning, and the EEW toast of the page's own self-detected and
// automatic-hypocentre reports. Both are desktop-only and never fail to the caller.

import { isDesktopApp } from "@/platform/bridge";
import type { EewNotice } from "@/platform/contracts";
import * as native from "@/platform/native";
import { useUiPreferences } from "@/preferences/ui-preferences";

const EEW_NOTIFICATION_TITLE = "雀维天气 · EEW";

// Shows the main window when the user asked for it on alerts.
export async function revealMainWindowForAlert(): Promise<void> {
  if (!isDesktopApp() || !useUiPreferences().preferences.autoShowWindowOnAlert) return;
  await native.revealMainWindowForAlert();
}

// Shows the main window for a station-reaction band: the band's own switch
// decided it, so the alert preference above plays no part.
export function revealMainWindowForReaction(): void {
  void native.revealMainWindowForAlert();
}

export type EewNoticeFields = Omit<EewNotice, "title" | "body">;

// Raises the EEW toast; never for a test notice, never in Web Preview.
export async function notifyEew(body: string, notice: EewNoticeFields): Promise<void> {
  if (!isDesktopApp() || notice.isTest) return;
  try {
    await native.notifyEew({ ...notice, title: EEW_NOTIFICATION_TITLE, body });
  } catch {
    // The toast is a courtesy; the page's own display stands without it.
  }
}
