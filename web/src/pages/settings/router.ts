import {
  createRouter,
  createWebHashHistory,
  type LocationQuery,
  type RouteRecordRaw,
  type RouterHistory,
} from "vue-router";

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

export function createSettingsRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes: settingsRoutes });
}
