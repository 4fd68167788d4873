import { startTextTables } from "@/i18n/locale-start";
import { setWindowRole } from "@/platform/window-role";
import { createApp } from "vue";
import "./lightweight-eew.css";
import LightweightEewCard from "./LightweightEewCard.vue";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("lightweight-eew");
startTextTables({ titleKey: "app.lightweightTitle" });

createApp(LightweightEewCard).mount("#lightweight-eew");
