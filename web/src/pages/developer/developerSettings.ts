import { startTextTables } from "@/i18n/locale-start";
import { setWindowRole } from "@/platform/window-role";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import DeveloperWindowApp from "./DeveloperWindowApp.vue";
import { createDeveloperRouter, developerStart } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("developer");
startTextTables({ titleKey: "app.developerTitle" });

// The address is set before mounting, so the window never shows another route first.
const router = createDeveloperRouter();
void router.replace(developerStart).then(() => {
  createApp(DeveloperWindowApp).use(createPinia()).use(router).mount("#app");
});
