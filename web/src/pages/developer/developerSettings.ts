import { startTextTables } from "@/i18n/locale-start";
import { installMainWindowRelay, setWindowRole } from "@/platform/window-role";
import { startDeveloperRelayWindow } from "@/relay/developer-relay-window";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import DeveloperWindowApp from "./DeveloperWindowApp.vue";
import { createDeveloperRouter, developerStart } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("developer");
startTextTables({ titleKey: "app.developerTitle" });
// What this window changes runs in the main window, over the developer relay.
const relay = startDeveloperRelayWindow();
installMainWindowRelay("developer", (method, value) => relay.request(method, value));

// The address is set before mounting, so the window never shows another route first.
const router = createDeveloperRouter();
void router.replace(developerStart).then(() => {
  createApp(DeveloperWindowApp).use(createPinia()).use(router).mount("#app");
});
