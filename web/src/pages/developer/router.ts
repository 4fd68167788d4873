import { createRouter, createWebHashHistory, type RouterHistory } from "vue-router";
import { settingsPath } from "@/pages/settings/router";
import { sectionOf } from "@/pages/settings/section-query";
import { DEVELOPER_PREVIEW_PAGES } from "@/relay/developer-relay-main";

export const developerStart = `${settingsPath}?section=developer`;

// The developer window shows only the developer section. The pages a preview
// opens are opened in the main window (`relayNavigate`); every other
// navigation stays out of this window.
export function createDeveloperRouter(history: RouterHistory = createWebHashHistory(), relayNavigate: (path: string) => void = () => {}) {
  const router = createRouter({
    history,
    routes: [{ path: settingsPath, name: "settings", component: () => import("@/pages/settings/SettingsView.vue") }],
  });
  router.beforeEach((to) => {
    if (to.path === settingsPath && sectionOf(to.query) === "developer") return true;
    if ((DEVELOPER_PREVIEW_PAGES as readonly string[]).includes(to.path)) relayNavigate(to.path);
    return false;
  });
  return router;
}
