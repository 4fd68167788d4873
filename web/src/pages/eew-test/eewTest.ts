import { startTextTables } from "@/preferences/locale-start";
import { setWindowRole } from "@/platform/window-role";
import { createApp } from "vue";
import { createPinia } from "pinia";
import "@/styles/base.css";
import EewTestWindowApp from "./EewTestWindowApp.vue";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("eew-test");
startTextTables({ titleKey: "app.eewTestTitle" });

createApp(EewTestWindowApp).use(createPinia()).mount("#app");
