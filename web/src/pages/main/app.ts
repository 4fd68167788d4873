import { setWindowRole } from "@/platform/window-role";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import App from "./App.vue";
import { createMainRouter } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("main");

createApp(App).use(createPinia()).use(createMainRouter()).mount("#app");
