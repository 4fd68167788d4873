import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import App from "./App.vue";
import { createMainRouter } from "./router";

createApp(App).use(createPinia()).use(createMainRouter()).mount("#app");
