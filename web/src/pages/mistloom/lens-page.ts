// The scene module's page side: starts the scene, lays the lens widgets over
// it (title, sound button and, in developer mode, the rainfall editor and the
// tuning panel) and publishes the window interface.

import { loadStoredSettings } from "./lens-settings";
import { lensText } from "./lens-texts";
import { isDeveloperMode } from "./lens-texts";
import { openRainfallEditor } from "./rainfall-editor";
import { startLens, type LensHandle, type MistloomWindowApi } from "./scene";
import { openTuningPanel } from "./tuning-panel";

declare global {
  interface Window {
    __quorvelMistloom?: MistloomWindowApi;
  }
}

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

function safeStorage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

export function startLensPage(root: HTMLElement): boolean {
  const developer = isDeveloperMode(location.search);
  const coarse = matchMedia("(pointer: coarse)").matches;
  const settings = loadStoredSettings(developer, coarse, safeStorage());
  const lens = startLens(
    {
      root,
      stage: byId("mistloom-stage"),
      status: byId("mistloom-status"),
      readoutTime: byId("readout-time"),
      readoutValue: byId("readout-value"),
    },
    settings,
  ) as (LensHandle & { onSound(listener: (on: boolean) => void): void }) | null;
  if (!lens) throw new Error("WebGL2 unavailable");

  const widgets = byId("mistloom-widgets");
  const toolbar = byId("mistloom-toolbar");
  const soundButtons = [byId<HTMLButtonElement>("lens-sound"), byId<HTMLButtonElement>("toolbar-sound")];
  const editorButton = byId<HTMLButtonElement>("lens-editor");
  const tuningButton = byId<HTMLButtonElement>("lens-tuning");
  const editorPanel = byId("rainfall-editor");
  const tuningPanel = byId("tuning-panel");

  const showSound = (on: boolean) => {
    for (const button of soundButtons) {
      button.textContent = lensText(on ? "soundOff" : "soundOn");
      button.setAttribute("aria-pressed", String(on));
    }
  };
  lens.onSound(showSound);
  showSound(lens.soundButtonState());
  for (const button of soundButtons) button.addEventListener("click", () => lens.toggleSound());

  const showWidgets = (shown: boolean) => {
    widgets.hidden = !shown;
    toolbar.hidden = shown;
  };
  showWidgets(true);
  addEventListener("pageshow", () => showWidgets(true));
  addEventListener("pagehide", () => showWidgets(false));

  if (developer) {
    editorButton.hidden = false;
    tuningButton.hidden = false;
    let closeOpen: (() => void) | null = null;
    const open = (which: "editor" | "tuning") => {
      const button = which === "editor" ? editorButton : tuningButton;
      const wasOpen = button.getAttribute("aria-expanded") === "true";
      closeOpen?.();
      if (wasOpen) return;
      button.setAttribute("aria-expanded", "true");
      const done = () => {
        button.setAttribute("aria-expanded", "false");
        closeOpen = null;
        button.focus();
      };
      closeOpen = which === "editor" ? openRainfallEditor(editorPanel, lens, done) : openTuningPanel(tuningPanel, lens, settings, done);
    };
    editorButton.addEventListener("click", () => open("editor"));
    tuningButton.addEventListener("click", () => open("tuning"));
  }

  window.__quorvelMistloom = lens.api;
  return true;
}
