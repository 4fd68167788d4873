import { isDesktopApp } from "@/platform/bridge";
import { startNetworkClock, syncNetworkClock } from "@/platform/network-clock";
import { answerNetworkClockSelfTestCalls } from "@/platform/network-clock-self-test";
import { answerSelfTestCalls } from "@/platform/self-test";
import { startTextTables } from "@/i18n/locale-start";
import { setWindowRole } from "@/platform/window-role";
import { answerPreferenceSelfTestCalls } from "@/preferences/preferences-self-test";
import { configureUiPreferenceHooks } from "@/preferences/ui-preference-hooks";
import { applyDefaultUiPreferences, initializeUiPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import App from "./App.vue";
import { createMainRouter } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("main");
startTextTables();
configureUiPreferenceHooks({ syncNetworkClock });
if (isDesktopApp()) {
  answerSelfTestCalls();
  answerPreferenceSelfTestCalls();
  answerNetworkClockSelfTestCalls();
}

// The interface settings load beside the mount; a record that cannot be read
// leaves the page on its defaults. The clock then starts with the stored strategy.
initializeUiPreferences().then(
  () => startNetworkClock(useUiPreferences().preferences.networkTimeStrategy),
  (reason: unknown) => {
    console.warn("App preferences not loaded:", reason instanceof Error ? reason.message : reason);
    applyDefaultUiPreferences();
    startNetworkClock("auto");
  },
);

createApp(App).use(createPinia()).use(createMainRouter()).mount("#app");
