import { createRouter, createWebHashHistory, type RouterHistory } from "vue-router";

export function createMainRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({
    history,
    routes: [
      { path: "/", name: "home", component: () => import("./HomeView.vue") },
      { path: "/:rest(.*)*", redirect: "/" },
    ],
  });
}
