import { installKeySound } from "@/components/shell/key-sound";
import { startTextTables } from "@/i18n/locale-start";
import { getSoundPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import { setWindowRole } from "@/platform/window-role";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import SettingsWindowApp from "./SettingsWindowApp.vue";
import { createSettingsRouter } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("settings");
startTextTables({ titleKey: "app.settingsTitle" });
// The click tick, with the settings the main window mirrors to this one.
const { preferences } = useUiPreferences();
installKeySound({
  enabled: () => preferences.keySoundEnabled && getSoundPreferences().enabled,
  volume: () => getSoundPreferences().volume,
});

createApp(SettingsWindowApp).use(createPinia()).use(createSettingsRouter()).mount("#app");
