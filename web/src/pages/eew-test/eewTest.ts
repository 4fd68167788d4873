import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import EewTestWindowApp from "./EewTestWindowApp.vue";

createApp(EewTestWindowApp).use(createPinia()).mount("#app");
