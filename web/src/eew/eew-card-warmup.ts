// The warning card's first DOM, built and painted once at idle before any
// warning: a sample alert in the home page's own card component, drawn for two
// frames out of sight and then removed. Styles, glyphs and the component's
// first render are then in place when the first real warning arrives.
import type { Pinia } from "pinia";
import { createApp, h } from "vue";
import EarthquakeWarningCard from "@/pages/main/home/EarthquakeWarningCard.vue";
import type { EewCardSection } from "@/eew/warning-types";
import { homePreviewSample } from "@/stores/home-preview-sample";

const WARM_SECTION: EewCardSection = { status: "ready", attribution: null, sourceName: null, isDemo: true, errorMessage: null };

function mark(name: string): void {
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
}

// Builds the card once in `document.body`; answers at once, removes it two frames later.
export function warmEewCardDom(pinia: Pinia, now: number = Date.now()): void {
  const warning = homePreviewSample("populated", now).warning ?? null;
  if (!warning || typeof document === "undefined") return;
  mark("eew-warm:card-start");
  const host = document.createElement("div");
  host.setAttribute("aria-hidden", "true");
  host.className = "eew-card-warmup";
  // Painted (a transparent element would not be) under everything, and never hit.
  host.style.cssText =
    "position:fixed;left:0;top:0;width:480px;height:360px;overflow:hidden;opacity:0.01;pointer-events:none;z-index:-2147483647;contain:strict";
  document.body.appendChild(host);
  const app = createApp({ render: () => h(EarthquakeWarningCard, { official: warning, selfDetected: [], section: WARM_SECTION }) });
  app.use(pinia);
  app.mount(host);
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      app.unmount();
      host.remove();
      mark("eew-warm:card-painted");
    }),
  );
}
