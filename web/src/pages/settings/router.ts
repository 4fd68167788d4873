import {
  createRouter,
  createWebHashHistory,
  type LocationQuery,
  type RouteRecordRaw,
  type Router,
  type RouterHistory,
} from "vue-router";
import { openDeveloperSettingsWindow } from "@/platform/native";
import { relayToMainWindow } from "@/platform/window-role";

export const settingsPath = "/settings";

// The section a settings address asks for ("?section=<name>"); the first one when given twice.
export function sectionOf(query: LocationQuery): string | null {
  const value = query.section;
  const first = Array.isArray(value) ? value[0] : value;
  return typeof first === "string" && first !== "" ? first : null;
}

export const settingsRoutes: RouteRecordRaw[] = [
  { path: settingsPath, name: "settings", component: () => import("./SettingsView.vue") },
  { path: "/", redirect: settingsPath },
];

// The settings window's guard: the developer section opens its own window
// (and this one shows the account); any address outside the settings belongs
// to the main window, which is asked to go there.
export function installSettingsWindowGuard(router: Router): void {
  router.beforeEach((to) => {
    if (to.path === settingsPath) {
      if (sectionOf(to.query) !== "developer") return true;
      openDeveloperSettingsWindow().catch((reason: unknown) => console.warn("Developer window not opened", reason));
      return { path: settingsPath, query: { section: "account" }, replace: true };
    }
    relayToMainWindow("settings", "navigate", to.fullPath).catch((reason: unknown) => console.warn("Main window not moved", reason));
    return false;
  });
}

export function createSettingsRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes: settingsRoutes });
}

export function createSettingsWindowRouter(history: RouterHistory = createWebHashHistory()): Router {
  const router = createSettingsRouter(history);
  installSettingsWindowGuard(router);
  return router;
}
