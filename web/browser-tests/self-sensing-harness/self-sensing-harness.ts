// A page for the browser tests only (never part of the build the program
// carries): the self-sensing reports fed with engine events, their card stack
// and the arrival card for the user's place, as the observation map shows them.

import { createApp, h, reactive } from "vue";
import { createPinia } from "pinia";
import EewArrivalCard from "@/components/eew-map/EewArrivalCard.vue";
import EewCardStack from "@/components/eew-map/EewCardStack.vue";
import type { HypEvent } from "@/seismic/hypocentre/records";
import { committedCoefficients, destination, estimate, evidence, hypEvent, station } from "@/seismic/hypocentre/testing/fixtures";
import { SelfSensingReports } from "@/self-sensing/reports/self-sensing-reports";

const SENDAI = { latitude: 38.268, longitude: 140.872 };
const coefficients = committedCoefficients();
const log: string[] = [];

const reports = new SelfSensingReports({
  playCue: (cue) => log.push(`cue ${cue}`),
  notify: (body) => log.push(`notify ${body}`),
  raiseAttention: (label) => log.push(`attention ${label}`),
  reveal: () => log.push("reveal"),
  earthquakeReplayRunning: () => false,
  cloudReports: () => [],
  coefficients: () => coefficients,
  directPs: () => null,
  placeName: (latitude) => (latitude > 37 ? "宫城县近海" : null),
  userLocation: () => SENDAI,
  intensityScale: () => "jma",
});

// An engine event located at (latitude, longitude), firmly placed by eight stations.
function located(id: string, latitude: number, longitude: number, origin: number, magnitude: number, revision = 1): HypEvent {
  const stations = [0, 45, 90, 135, 180, 225, 270, 315].map((bearing, index) => {
    const at = destination(latitude, longitude, bearing, 0.5 + index * 0.05);
    return station(`nied:${id}${index}`, at.latitude, at.longitude);
  });
  const items = stations.map((s, index) => evidence(s, origin + 8_000 + index * 500, 1));
  const solution = { ...estimate(latitude, longitude, 30, origin, origin + 12_000), stationCount: stations.length };
  const event = hypEvent(id, items, solution);
  Object.assign(event, { revision, updatedAt: origin + 12_000, hypFirstLocatedAt: origin + 12_000, magnitude, magnitudeType: "Mw · PGA 经验估算", magnitudeUncertainty: 0.3 });
  return event;
}

const state = reactive({ nowMs: 0, cards: [] as unknown[], arrival: null as unknown });

// Publishes two events at `origin` + 12 s and shows the map's view.
function run(origin: number): string[] {
  const at = origin + 12_000;
  reports.publish("live", [located("hyp:live:1:1", 38.3, 142.4, origin, 6), located("hyp:live:1:2", 36.1, 141.2, origin, 5.2)], at);
  const view = reports.view({ presentationTime: at, replay: false, enabled: true, appearance: "standard" });
  state.cards = [...view.cards];
  state.arrival = view.arrival;
  state.nowMs = at;
  return log;
}

createApp({
  render: () =>
    h("div", { style: "position:absolute;left:16px;top:16px;display:flex;flex-direction:column;gap:56px" }, [
      state.cards.length ? h(EewCardStack, { cards: state.cards as never, now: () => state.nowMs }) : null,
      state.arrival ? h(EewArrivalCard, { arrival: state.arrival as never, nowMs: state.nowMs, hideNote: true }) : null,
    ]),
})
  .use(createPinia())
  .mount("#app");

setInterval(() => {
  if (state.nowMs) state.nowMs = Date.now();
}, 100);

Object.assign(window, { __selfSensing: { run } });
document.body.dataset.ready = "true";
