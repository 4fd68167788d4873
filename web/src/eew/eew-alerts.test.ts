import { afterEach, describe, expect, it } from "vitest";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { applyDefaultUiPreferences, applyExternalUiPreferences } from "@/preferences/ui-preferences";
import { notifyEew, revealMainWindowForAlert, revealMainWindowForReaction } from "./eew-alerts";

const notice = {
  source: "self-detected" as const,
  eventId: "quorvel-self:0f8fad5b-d9cb-469f-a165-70867728950e",
  revision: 2,
  issuedAt: 1_800_000_000_000,
  status: "update" as const,
  isTest: false,
  expiresAt: null,
};

afterEach(() => {
  removeFakeBackend();
  applyDefaultUiPreferences();
});

describe("notifyEew", () => {
  it("sends the notice with the application's EEW title, never a test notice, and swallows failures", async () => {
    const fake = installFakeBackend({ commands: { notify_eew: [{ value: null }, { error: "notification unavailable" }] } });
    await notifyEew("石川県能登地方 M7.4\n最大震度 6+", notice);
    await notifyEew("训练", { ...notice, isTest: true });
    await expect(notifyEew("second", notice)).resolves.toBeUndefined();
    expect(fake.callsOf("notify_eew")).toEqual([
      { notice: { ...notice, title: "雀维天气 · EEW", body: "石川県能登地方 M7.4\n最大震度 6+" } },
      { notice: { ...notice, title: "雀维天气 · EEW", body: "second" } },
    ]);
  });

  it("does nothing in Web Preview", async () => {
    await expect(notifyEew("body", notice)).resolves.toBeUndefined();
  });
});

describe("revealMainWindowForAlert", () => {
  it("asks the back end only when the user turned showing the window on alerts on", async () => {
    const fake = installFakeBackend({ commands: { reveal_main_window_for_alert: { error: "main window is unavailable" } } });
    await revealMainWindowForAlert();
    expect(fake.callsOf("reveal_main_window_for_alert")).toHaveLength(0);
    applyExternalUiPreferences({ autoShowWindowOnAlert: true });
    await revealMainWindowForAlert();
    expect(fake.callsOf("reveal_main_window_for_alert")).toHaveLength(1);
  });
});

describe("revealMainWindowForReaction", () => {
  it("asks the back end whatever the warning preference says, and ignores its failure", async () => {
    const fake = installFakeBackend({ commands: { reveal_main_window_for_alert: { error: "main window is unavailable" } } });
    revealMainWindowForReaction();
    await expect.poll(() => fake.callsOf("reveal_main_window_for_alert").length).toBe(1);
  });
});
