import { installDebugCapture } from "@/diagnostics/debug-capture";
import { reportVueError, startExperienceReports } from "@/diagnostics/experience-reports";
import { startTextTables } from "@/preferences/locale-start";
import { installFrameLimiter } from "@/platform/frame-limiter";
import { relayToMainWindow, setWindowRole } from "@/platform/window-role";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { relayStoreActions } from "@/relay/settings-window-stores";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import { startThemeRuntime } from "@/theme/theme-runtime";
import SettingsWindowApp from "./SettingsWindowApp.vue";
import { createSettingsWindowRouter } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("settings");
installDebugCapture();
startTextTables({ titleKey: "app.settingsTitle" });
startThemeRuntime();
const { preferences } = useUiPreferences();
installFrameLimiter(() => preferences.lowPerformanceMode);

// The stores mirror the main window's; their actions run there.
const pinia = createPinia();
pinia.use(relayStoreActions((method, value) => relayToMainWindow("settings", method, value)));

// This window reports its own trouble from the start (desktop only).
startExperienceReports();
const app = createApp(SettingsWindowApp);
app.config.errorHandler = reportVueError;
app.use(pinia).use(createSettingsWindowRouter()).mount("#app");
