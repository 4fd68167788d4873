// The desktop self-test's way into the main page's preference store: the
// program, started in its preferences self-test mode, dispatches
// "quorvel:self-test-preferences" window events and the page answers each
// through the same functions its own settings panels use. It reaches nothing
// the shell's bridge does not already offer the page (the record is the
// page's own, and save_app_preferences is a command the page may call).

import { getAppPreferences } from "./app-preferences";
import { initializeUiPreferences, setInterfaceScale, setUiPreferences } from "./ui-preferences";
import type { UiPreferences } from "./ui-preferences-record";

interface PreferenceSelfTestCall {
  operation: "get-preferences" | "set-interface-scale" | "set-ui";
  value?: unknown;
  respond(result: { ok: true; value: unknown } | { ok: false; error: string }): void;
}

const operations: Record<PreferenceSelfTestCall["operation"], (value: unknown) => Promise<unknown>> = {
  "get-preferences": async () => {
    await initializeUiPreferences();
    return getAppPreferences();
  },
  "set-interface-scale": async (value) => {
    await setInterfaceScale(value as number);
    return null;
  },
  // Settings as a panel stores them (for example the close behaviour).
  "set-ui": async (value) => {
    await setUiPreferences(value as Partial<UiPreferences>);
    return null;
  },
};

export function answerPreferenceSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-preferences", (event) => {
    const call = (event as CustomEvent<PreferenceSelfTestCall>).detail;
    if (!call || typeof call.respond !== "function" || !(call.operation in operations)) return;
    operations[call.operation](call.value).then(
      (value) => call.respond({ ok: true, value }),
      (error: unknown) => call.respond({ ok: false, error: error instanceof Error ? error.message : String(error) }),
    );
  });
}
