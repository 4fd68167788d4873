import { createApp } from "vue";
import "./lightweight-eew.css";
import LightweightEewCard from "./LightweightEewCard.vue";

createApp(LightweightEewCard).mount("#lightweight-eew");
