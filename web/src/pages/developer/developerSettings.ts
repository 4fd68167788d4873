import { installDebugCapture } from "@/diagnostics/debug-capture";
import { startTextTables } from "@/preferences/locale-start";
import { installFrameLimiter } from "@/platform/frame-limiter";
import { installMainWindowRelay, setWindowRole } from "@/platform/window-role";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { startDeveloperRelayWindow } from "@/relay/developer-relay-window";
import { createApp, watch } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import { startThemeRuntime } from "@/theme/theme-runtime";
import DeveloperWindowApp from "./DeveloperWindowApp.vue";
import { applyDeveloperSnapshot } from "./developer-snapshot";
import { DEVELOPER_RELAY_STATE } from "./developer-window-state";
import { createDeveloperRouter, developerStart } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("developer");
installDebugCapture();
startTextTables({ titleKey: "app.developerTitle" });
startThemeRuntime();
// Low-performance mode (mirrored from the main window) holds the frames to 60 a second.
const { preferences } = useUiPreferences();
installFrameLimiter(() => preferences.lowPerformanceMode);
// What this window changes runs in the main window, over the developer relay.
const relay = startDeveloperRelayWindow();
installMainWindowRelay("developer", (method, value) => relay.request(method, value));

// The stores are plain mirrors of the main window's, filled by its snapshots.
const pinia = createPinia();
watch(
  () => relay.state.snapshot,
  (snapshot) => {
    if (snapshot) applyDeveloperSnapshot(pinia, snapshot);
  },
);

// The address is set before mounting, so the window never shows another route first.
const router = createDeveloperRouter(undefined, (path) => void relay.request("navigate", path).catch(() => {}));
void router.replace(developerStart).then(() => {
  const app = createApp(DeveloperWindowApp).use(pinia).use(router);
  app.provide(DEVELOPER_RELAY_STATE, relay.state);
  app.mount("#app");
});
