// The first warning would otherwise pay for the card's first drawing: its
// elements, the matching of its styles and the fonts of its texts, some
// twenty milliseconds more than a revision of a card already drawn. Once the
// shell is up and the page idle, sample warning cards (the home tile's layout
// and the map stack's) are laid out out of sight, outside every page view, and
// removed two frames later; the warm-up is done a frame after that.
import { h, render, type AppContext } from "vue";
import EewStatusCard from "@/components/EewStatusCard.vue";
import { translateText } from "@/i18n/text-tables";
import type { EewCardModel, EewCardSection } from "../../eew/warning-types";

const FRAMES_SHOWN = 2;

function sampleWarning(): EewCardModel {
  const now = new Date();
  return {
    eventId: "warm-up",
    epicenter: translateText("seismic.epicenterPending"),
    originTime: null,
    originTimeIso: now.toISOString(),
    magnitude: 6.1,
    depthKm: 10,
    estimatedIntensity: "5+",
    estimatedIntensityScale: "jma",
    jmaLongPeriodIntensity: { from: 1, to: 2 },
    revision: 1,
    isFinal: false,
    messageMarker: "警",
    cardVariant: "alert",
  };
}

const sampleSection: EewCardSection = { status: "ready", attribution: null, sourceName: null, isDemo: false, errorMessage: null };

const nextFrame = () => new Promise<void>((settled) => requestAnimationFrame(() => settled()));

export async function warmEewCard(appContext: AppContext): Promise<void> {
  performance.mark("eew-warm:card-start");
  const host = document.createElement("div");
  host.setAttribute("aria-hidden", "true");
  host.inert = true;
  host.dataset.eewWarmUp = "";
  // Laid out (styles, text shaping) but never shown, and out of the way of every view.
  host.style.cssText = "position:fixed;left:0;top:0;width:480px;visibility:hidden;pointer-events:none;contain:layout style";
  document.body.appendChild(host);
  const cards = h("div", [
    h(EewStatusCard, { warning: sampleWarning(), section: sampleSection, layout: "overview" }),
    h(EewStatusCard, { warning: sampleWarning(), section: sampleSection }),
  ]);
  cards.appContext = appContext;
  try {
    render(cards, host);
    host.getBoundingClientRect();
    for (let frame = 0; frame < FRAMES_SHOWN; frame += 1) await nextFrame();
  } finally {
    render(null, host);
    host.remove();
  }
  await nextFrame();
  performance.mark("eew-warm:card-ready");
}
