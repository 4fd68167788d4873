import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import SettingsWindowApp from "./SettingsWindowApp.vue";
import { createSettingsRouter } from "./router";

createApp(SettingsWindowApp).use(createPinia()).use(createSettingsRouter()).mount("#app");
