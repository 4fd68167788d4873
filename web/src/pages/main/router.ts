import {
  createRouter,
  createWebHashHistory,
  type RouteLocationNormalized,
  type RouteRecordRaw,
  type Router,
  type RouterHistory,
} from "vue-router";
import { isDesktopApp } from "@/platform/bridge";
import { openSettingsWindow } from "@/platform/native";
import HomeView from "./HomeView.vue";
import { rememberMainRoute } from "../../components/shell/last-route";
import { accountRestored } from "./start-gates";

// The main window's pages. Home comes with the page; the others load on first use.
const mainRoutes: RouteRecordRaw[] = [
  { path: "/", name: "home", component: HomeView },
  { path: "/weather", name: "weather", component: () => import("./views/WeatherView.vue") },
  { path: "/observations", name: "observations", component: () => import("./views/ObservationsMapView.vue") },
  { path: "/disasters/weather", name: "weather-disasters", component: () => import("./views/WeatherHazardsView.vue") },
  {
    path: "/disasters/earthquake",
    name: "earthquake-disasters",
    component: () => import("./views/GeologicalDisasterView.vue"),
  },
  { path: "/disasters/ocean", name: "ocean-disasters", component: () => import("./views/OceanDisasterView.vue") },
  { path: "/device-link", name: "device-link", component: () => import("./views/DeviceLinkView.vue") },
  { path: "/ai", name: "ai", component: () => import("./views/IntelligenceView.vue") },
  // "/account" stands for the settings on the section "account" (see the guard).
  { path: "/account", name: "account", component: () => import("@/pages/settings/SettingsView.vue") },
  { path: "/settings", name: "settings", component: () => import("@/pages/settings/SettingsView.vue") },
  { path: "/:rest(.*)*", redirect: "/" },
];

function sectionOf(to: RouteLocationNormalized): string | null {
  const value = to.query.section;
  const first = Array.isArray(value) ? value[0] : value;
  return typeof first === "string" && first !== "" ? first : null;
}

interface MainRouterHooks {
  // The current route, after each navigation (the attention indicators).
  onRouteChanged?: (path: string) => void;
}

// The settings route (and "/account", its section "account") hands its section to the settings window and stays
// where it was (or goes home when there was no page yet). When the window
// cannot be opened, Web Preview shows the settings view inside the page.
function installMainRouterGuards(router: Router, hooks: MainRouterHooks = {}): void {
  router.beforeEach(async (to, from) => {
    await accountRestored();
    if (to.name !== "settings" && to.name !== "account") return true;
    const section = to.name === "account" ? "account" : sectionOf(to);
    const stay = from.matched.length > 0 && from.name !== "settings" ? false : { path: "/", replace: true };
    try {
      await openSettingsWindow(section);
      return stay;
    } catch (reason) {
      console.error("Could not open settings window", reason);
      if (isDesktopApp()) return stay;
      return to.name === "account" ? { path: "/settings", query: { section: "account" }, replace: true } : true;
    }
  });
  router.afterEach((to, _from, failure) => {
    if (failure) return;
    rememberMainRoute(to.fullPath);
    hooks.onRouteChanged?.(to.path);
  });
}

export function createMainRouter(history: RouterHistory = createWebHashHistory(), hooks: MainRouterHooks = {}): Router {
  const router = createRouter({ history, routes: mainRoutes });
  installMainRouterGuards(router, hooks);
  return router;
}
