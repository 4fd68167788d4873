import { createRouter, createWebHashHistory, type RouterHistory } from "vue-router";
import { sectionOf, settingsPath } from "@/pages/settings/router";

export const developerStart = `${settingsPath}?section=developer`;

// The developer window shows only the developer section; every other
// navigation stays out of this window.
export function createDeveloperRouter(history: RouterHistory = createWebHashHistory()) {
  const router = createRouter({
    history,
    routes: [{ path: settingsPath, name: "settings", component: () => import("@/pages/settings/SettingsView.vue") }],
  });
  router.beforeEach((to) => to.path === settingsPath && sectionOf(to.query) === "developer");
  return router;
}
