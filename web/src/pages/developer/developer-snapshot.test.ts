import { afterEach, describe, expect, it } from "vitest";
import { createPinia } from "pinia";
import { preferencesReady, resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";
import { developerPreview, resetDeveloperPreview } from "@/relay/developer-preview";
import { applyDeveloperSnapshot, developerWindowMirror } from "./developer-snapshot";

describe("a snapshot in the developer window", () => {
  afterEach(() => {
    resetDeveloperPreview();
    resetUiPreferencesMirror();
  });

  it("sets the user, the settings, the station reading, the previews and the speech settings", () => {
    const pinia = createPinia();
    const reading = { connectionState: "online", pgaGal: 1.5 };
    applyDeveloperSnapshot(pinia, {
      user: { id: "u1", displayName: "Dev" },
      ui: { debugMode: true },
      stationReading: reading,
      dataMode: "remote",
      geologicalTts: { enabled: true },
      preview: { overview: "empty", holiday: "qixi", tsunamiSandbox: false, santaVisible: false, screenshotMode: true, gqStationMode: false },
    });
    const states = pinia.state.value as Record<string, Record<string, unknown>>;
    expect([states.account!.user, states.account!.initialized, states.dashboard!.stationReading]).toEqual([{ id: "u1", displayName: "Dev" }, true, reading]);
    expect([useUiPreferences().preferences.debugMode, preferencesReady.value]).toEqual([true, true]);
    expect([developerPreview.overview, developerPreview.holiday, developerPreview.screenshotMode]).toEqual(["empty", "qixi", true]);
    expect([developerWindowMirror.geologicalTts, developerWindowMirror.dataMode]).toEqual([{ enabled: true }, "remote"]);
  });
});
