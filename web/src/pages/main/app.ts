import { isDesktopApp } from "@/platform/bridge";
import { answerSelfTestCalls } from "@/platform/self-test";
import { setWindowRole } from "@/platform/window-role";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import App from "./App.vue";
import { createMainRouter } from "./router";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("main");
if (isDesktopApp()) answerSelfTestCalls();

createApp(App).use(createPinia()).use(createMainRouter()).mount("#app");
