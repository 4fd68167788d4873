// Which window this page is. Each page's entry module sets it first thing; the
// command wrappers read it to relay the operations the main window owns
// (settings and developer windows) instead of calling the back end.

type WindowRole = "main" | "settings" | "developer" | "eew-test" | "lightweight-eew" | "mistloom";

let role: WindowRole = "main";

export function setWindowRole(next: WindowRole): void {
  role = next;
}

export function windowRole(): WindowRole {
  return role;
}

// A relay to the main window: the settings and developer windows install one
// (window relay); it sends `method` with `value` and resolves with the reply's value.
type MainWindowRelay = (method: string, value: unknown) => Promise<unknown>;

const relays: Partial<Record<"settings" | "developer", MainWindowRelay>> = {};

export function installMainWindowRelay(window: "settings" | "developer", relay: MainWindowRelay | null): void {
  if (relay) relays[window] = relay;
  else delete relays[window];
}

// The texts a relayed call fails with while the main window cannot be reached.
export const MAIN_WINDOW_UNREACHABLE = {
  settings: "主窗口未响应，请重新打开设置。",
  developer: "主窗口未响应，请重新打开开发者选项。",
} as const;

// Sends the operation to the main window when this page is a window that relays it.
export function relayToMainWindow(window: "settings" | "developer", method: string, value: unknown): Promise<unknown> {
  const relay = relays[window];
  if (!relay) return Promise.reject(new Error(MAIN_WINDOW_UNREACHABLE[window]));
  return relay(method, value);
}
