// A page for the browser tests and benchmarks only (never part of the build
// the program carries): the warning drawing, the regional fill and the cards
// on the shared map, driven by the test in Chromium.

import { createApp, h, reactive } from "vue";
import mapboxgl from "@/map/mapbox-library";
import * as basemap from "@/map/mapbox-basemap";
import * as configuration from "@/map/map-configuration";
import * as waves from "@/map/eew-layers/eew-wave-layers";
import * as overlay from "@/map/intensity-areas/intensity-area-overlay";
import * as loader from "@/map/intensity-areas/area-loader";
import * as readings from "@/map/intensity-areas/area-readings";
import type { SurfaceMarkerFactory } from "@/map/eew-layers/surface-arrival-marker";
import EewArrivalCard from "@/components/eew-map/EewArrivalCard.vue";
import EewCardStack from "@/components/eew-map/EewCardStack.vue";

const view = document.getElementById("map-view")!;
view.style.cssText = "position:absolute;inset:0";
const cards = document.createElement("div");
cards.style.cssText = "position:absolute;left:16px;top:16px;display:flex;flex-direction:column;gap:40px;z-index:5";
document.body.appendChild(cards);

// The cards fed by a reactive state the test changes.
const state = reactive({ arrival: null as unknown, nowMs: 0, cards: [] as unknown[] });
function mountCards() {
  const app = createApp({
    render: () =>
      h("div", { style: "display:flex;flex-direction:column;gap:56px" }, [
        h(EewCardStack, { cards: state.cards as never, now: () => state.nowMs }),
        h(EewArrivalCard, { arrival: state.arrival as never, nowMs: state.nowMs }),
      ]),
  });
  app.mount(cards);
}

// The map library's marker for the surface-arrival markers.
const markerFactory = (map: mapboxgl.Map): SurfaceMarkerFactory =>
  (element, options) => new mapboxgl.Marker({ element, ...options }).setLngLat([0, 0]).addTo(map);

Object.assign(window, { __eew: { basemap, configuration, waves, overlay, loader, readings, view, state, mountCards, markerFactory } });
document.body.dataset.ready = "true";
