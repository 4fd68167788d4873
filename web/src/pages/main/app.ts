import { isDesktopApp } from "@/platform/bridge";
import { answerSelfTestCalls } from "@/platform/self-test";
import { startTextTables } from "@/i18n/locale-start";
import { setWindowRole } from "@/platform/window-role";
import { answerPreferenceSelfTestCalls } from "@/preferences/preferences-self-test";
import { applyDefaultUiPreferences, initializeUiPreferences } from "@/preferences/ui-preferences";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import App from "./App.vue";
import { createMainRouter } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("main");
startTextTables();
if (isDesktopApp()) {
  answerSelfTestCalls();
  answerPreferenceSelfTestCalls();
}

// The interface settings load beside the mount; a record that cannot be read
// leaves the page on its defaults.
initializeUiPreferences().catch((reason: unknown) => {
  console.warn("App preferences not loaded:", reason instanceof Error ? reason.message : reason);
  applyDefaultUiPreferences();
});

createApp(App).use(createPinia()).use(createMainRouter()).mount("#app");
