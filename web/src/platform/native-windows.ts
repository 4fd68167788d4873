// The auxiliary windows: settings, developer settings and the EEW test tool, as
// desktop windows or, in Web Preview, browser popups.

import { callCommand, isDesktopApp } from "./bridge";
import { relayToMainWindow } from "./window-role";
import { inSettingsWindow } from "./native-shared";

const POPUP_BLOCKED_TEXT = "独立窗口被浏览器拦截，请允许此站点弹出窗口。";
const TEST_POPUP_BLOCKED_TEXT = "测试窗口被浏览器拦截，请允许本站弹出窗口。";

interface PopupSpec {
  url: string;
  name: string;
  width: number;
  height: number;
  blockedText: string;
}

const popups = new Map<string, Window>();

// Focuses the popup of that name while it is open, else opens it cut off from
// this page. Rejects with the program's own refusal text when the browser blocks it.
function openPopup(spec: PopupSpec): Window {
  const open = popups.get(spec.name);
  if (open && !open.closed) {
    open.focus();
    return open;
  }
  const features = `popup=yes,width=${spec.width},height=${spec.height},resizable=yes,scrollbars=yes`;
  const popup = window.open(spec.url, spec.name, features);
  if (!popup) throw spec.blockedText;
  try {
    popup.opener = null;
  } catch {
    // Some browsers keep the property read-only; the popup then keeps its link.
  }
  popups.set(spec.name, popup);
  return popup;
}

// The sections the settings window knows; any other asked-for section is dropped.
const SETTINGS_SECTIONS = [
  "account",
  "personalization",
  "accessibility-performance",
  "map",
  "warnings",
  "disasters",
  "weather",
  "device",
  "intelligence",
  "about",
  "developer",
] as const;
type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

export const SETTINGS_WINDOW_CHANNEL = "quorvel.settings-window.v1";
const SETTINGS_WINDOW_OPEN_TIMEOUT_MS = 15_000;
const SETTINGS_WINDOW_TIMEOUT_TEXT = "设置窗口未响应，请重试。";

function isSettingsSection(value: unknown): value is SettingsSection {
  return typeof value === "string" && (SETTINGS_SECTIONS as readonly string[]).includes(value);
}

// Calls made while an open is under way share it.
let settingsOpening: Promise<void> | null = null;
let developerOpening: Promise<void> | null = null;

function shared(current: Promise<void> | null, start: () => Promise<void>, keep: (p: Promise<void> | null) => void): Promise<void> {
  if (current) return current;
  const opening = start().finally(() => keep(null));
  keep(opening);
  return opening;
}

function openSettingsOnDesktop(section: SettingsSection | null): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(SETTINGS_WINDOW_TIMEOUT_TEXT), SETTINGS_WINDOW_OPEN_TIMEOUT_MS);
    callCommand("open_settings_window", { section }).then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      (reason: unknown) => {
        clearTimeout(timer);
        reject(reason);
      },
    );
  });
}

function postSettingsNavigate(section: SettingsSection): void {
  if (typeof BroadcastChannel === "undefined") return;
  const channel = new BroadcastChannel(SETTINGS_WINDOW_CHANNEL);
  channel.postMessage({ type: "navigate", value: section });
  channel.close();
}

// Opens (or brings forward) the settings window on `section`. On the desktop
// the back end opens it, given up after 15 s; in Web Preview a popup. An open
// settings window is then told the section.
export function openSettingsWindow(section: string | null = null): Promise<void> {
  const known = isSettingsSection(section) ? section : null;
  return shared(
    settingsOpening,
    async () => {
      if (isDesktopApp()) {
        await openSettingsOnDesktop(known);
      } else {
        const query = known ? `?section=${encodeURIComponent(known)}` : "";
        openPopup({
          url: `settings.html#/settings${query}`,
          name: "quorvel-settings",
          width: 1180,
          height: 820,
          blockedText: POPUP_BLOCKED_TEXT,
        });
      }
      if (known) postSettingsNavigate(known);
    },
    (opening) => (settingsOpening = opening),
  );
}

export async function openDeveloperSettingsWindow(): Promise<void> {
  if (inSettingsWindow()) {
    await relayToMainWindow("settings", "developer", null);
    return;
  }
  return shared(
    developerOpening,
    async () => {
      if (isDesktopApp()) {
        await callCommand("open_developer_settings_window");
        return;
      }
      openPopup({
        url: "developer-settings.html#/settings?section=developer",
        name: "quorvel-developer-settings",
        width: 1000,
        height: 820,
        blockedText: POPUP_BLOCKED_TEXT,
      });
    },
    (opening) => (developerOpening = opening),
  );
}

export async function openEewTestWindow(): Promise<void> {
  if (isDesktopApp()) {
    await callCommand("open_eew_test_window");
    return;
  }
  openPopup({ url: "/eew-test.html", name: "quorvel-eew-test", width: 640, height: 900, blockedText: TEST_POPUP_BLOCKED_TEXT });
}

// From the EEW test window: bring the main window's map to the front.
export async function focusEewTestMap(): Promise<void> {
  if (isDesktopApp()) {
    await callCommand("focus_eew_test_map");
    return;
  }
  window.opener?.focus();
}
