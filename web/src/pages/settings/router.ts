import {
  createRouter,
  createWebHashHistory,
  type RouteRecordRaw,
  type Router,
  type RouterHistory,
} from "vue-router";
import { openDeveloperSettingsWindow } from "@/platform/native";
import { relayToMainWindow } from "@/platform/window-role";
import { sectionOf } from "./section-query";

export const settingsPath = "/settings";

const settingsRoutes: RouteRecordRaw[] = [
  { path: settingsPath, name: "settings", component: () => import("./SettingsView.vue") },
  { path: "/", redirect: settingsPath },
];

// The settings window's guard: the developer section opens its own window
// (and this one shows the account); any address outside the settings belongs
// to the main window, which is asked to go there.
function installSettingsWindowGuard(router: Router): void {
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
