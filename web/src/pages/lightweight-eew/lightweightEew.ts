import { setWindowRole } from "@/platform/window-role";
import { createApp } from "vue";
import "./lightweight-eew.css";
import LightweightEewCard from "./LightweightEewCard.vue";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("lightweight-eew");

createApp(LightweightEewCard).mount("#lightweight-eew");
