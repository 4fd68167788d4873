import { startTextTables } from "@/i18n/locale-start";
import { setWindowRole } from "@/platform/window-role";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import SettingsWindowApp from "./SettingsWindowApp.vue";
import { createSettingsRouter } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("settings");
startTextTables({ titleKey: "app.settingsTitle" });

createApp(SettingsWindowApp).use(createPinia()).use(createSettingsRouter()).mount("#app");
