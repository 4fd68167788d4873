// A page for the browser tests only (never part of the build the program
// carries): it loads the platform module as the pages do and hands it to the
// test, which drives it in Chromium under the production policy.

import { createApp } from "vue";
import { h } from "vue";
import FadeOverflowText from "@/components/FadeOverflowText.vue";
import LanguageMenu from "@/pages/settings/panels/LanguageMenu.vue";
import { startTextTables } from "@/preferences/locale-start";
import * as i18n from "@/i18n/text-tables";
import * as bridge from "@/platform/bridge";
import * as clock from "@/platform/network-clock";
import * as native from "@/platform/native";
import * as preferences from "@/preferences/app-preferences";
import * as mirror from "@/preferences/ui-preferences";

startTextTables();

// Shows a failure the way the pages do: the back end's words, else the caller's.
function show(reason: unknown, fallback?: string): string {
  const text = bridge.commandErrorText(reason, fallback);
  document.getElementById("shown")!.textContent = text;
  return text;
}

// Stored changes this page was told about.
const preferenceChanges: number[] = [];
window.addEventListener("quorvel:ui-preferences-changed", () => preferenceChanges.push(Date.now()));

// The language menu, mounted on demand: mounting it starts nothing by itself.
const mountLanguageMenu = () => createApp(LanguageMenu).mount("#language-menu");

// A FadeOverflowText in a box placed by the test (fixed position, width in px).
const mountFadeText = (text: string, box: Record<string, string>) => {
  const host = document.getElementById("fade-text")!;
  Object.assign(host.style, { position: "fixed", ...box });
  return createApp({ render: () => h(FadeOverflowText, { text, "data-test": "fade" }) }).mount(host);
};

Object.assign(window, {
  __platform: { bridge, native, preferences, mirror, preferenceChanges, show, i18n, clock, mountLanguageMenu, mountFadeText },
});
document.body.dataset.ready = "true";
