// A page for the browser tests only: mounts the real-time earthquake page on
// the local fixture map. The EEW test tool's commands come over the real relay
// from a test-window end opened in this page; the live warning is put in the
// dashboard store as the pipeline would; replays are requested as the replay
// library requests them.

import { createPinia } from "pinia";
import { createApp } from "vue";
import type { Map as MapboxMap } from "mapbox-gl";
import EarthquakeDisasterView from "@/pages/main/views/earthquake/EarthquakeDisasterView.vue";
import mapboxgl from "@/map/mapbox-library";
import { defaultFields } from "@/eew/eew-test/test-issuers";
import { EEW_TEST_UNANSWERED, startEewTestRelayWindow, type EewTestRelayWindow } from "@/relay/eew-test-relay";
import { setUiPreferences } from "@/preferences/ui-preferences";
import { useDashboardStore } from "@/stores/dashboard";
import { emptyWarningSection, type WarningRevision } from "@/eew/warning-types";
import { requestKumamotoReplay, requestOgasawaraReplay } from "@/replay/qwr-requests";
import { requestEewHistoryReplay } from "@/eew/history/eew-history-replay-request";
import type { EewHistoryReplay } from "@/eew/history/eew-history-replay";

// The map the page leased, for camera moves.
const maps: MapboxMap[] = [];
const addSource = mapboxgl.Map.prototype.addSource;
mapboxgl.Map.prototype.addSource = function (this: MapboxMap, ...args: Parameters<typeof addSource>) {
  if (!maps.includes(this)) maps.push(this);
  return addSource.apply(this, args);
};

const view = document.getElementById("page-view")!;
view.style.cssText = "position:absolute;inset:0";
const pinia = createPinia();
let tool: EewTestRelayWindow | null = null;

async function mount(mapSettings: Record<string, unknown>, projectionMode: "globe" | "flat") {
  await setUiPreferences({ eewTestToolEnabled: true, mapProjection: projectionMode });
  createApp(EarthquakeDisasterView, { mapSettings, projectionMode }).use(pinia).mount(view);
  tool = startEewTestRelayWindow();
}

// A manual test event of the given magnitude, with no intensity of its own.
// The test window gives the map 5 s to answer. On a loaded machine the answer
// can come later while the map still runs the command, so a late answer is no
// failure here: the tests wait on the cards themselves.
async function generate(magnitude: number) {
  const fields = { ...defaultFields("jma_eew", Date.now()), Magnitude: magnitude, MaxIntensity: "不明" };
  await tool!.send({ action: "generate", input: { provider: "jma_eew", sourceCount: 1, fields } }).catch((reason: unknown) => {
    if (!(reason instanceof Error) || reason.message !== EEW_TEST_UNANSWERED) throw reason;
  });
}

const connected = () => tool?.state.connected === true;

// The live EEW, issued `ageMs` ago.
function setLiveWarning(ageMs: number) {
  const issued = Date.now() - ageMs;
  const iso = (ms: number) => new Date(ms).toISOString();
  const record: WarningRevision = {
    source: { id: "wolfx-eew", name: "Wolfx", kind: "wolfx", homepageUrl: null, attributionRequired: true },
    sourceEventId: `live-${ageMs}`,
    revision: 1,
    messageType: "new",
    issuedAt: iso(issued),
    receivedAt: iso(issued),
    processedAt: iso(issued),
    originAt: iso(issued - 5_000),
    severity: "severe",
    isTest: false,
    rawSourceLabel: "日本气象厅",
    epicenter: "千叶县东方近海",
    latitude: 35.5,
    longitude: 140.9,
    depthKm: 30,
    magnitude: 8.2,
    maximumIntensity: "6+",
    intensityScale: "jma",
    calculationMethod: "normal",
  };
  useDashboardStore(pinia).setEarthquakeWarning({ ...emptyWarningSection(), status: "ready", data: record });
}

function camera(center: [number, number], zoom: number) {
  maps[maps.length - 1]?.jumpTo({ center, zoom, bearing: 0, pitch: 0 });
}

// An EEW history replay handed over as the archive's "回放报文" hands it.
const requestHistoryReplay = (replay: EewHistoryReplay) => requestEewHistoryReplay(replay);

const mapReady = () => maps.length > 0 && maps[maps.length - 1]!.isStyleLoaded();

Object.assign(window, {
  __quake: { mount, generate, connected, setLiveWarning, camera, mapReady, requestKumamotoReplay, requestOgasawaraReplay, requestHistoryReplay },
});
document.body.dataset.ready = "true";

import { mergeCatalogueReports } from "@/catalogue/catalogue-merge";
import type { CatalogueReport } from "@/catalogue/catalogue-report";

// The catalogue's reports, merged into the dashboard store as the catalogue
// delivers them; the next camera move of the page's map (the ease it was
// asked for and where it ended, on "moveend"); a place on the map in page
// coordinates.
function setCatalogueReports(reports: CatalogueReport[]) {
  const dashboard = useDashboardStore(pinia);
  dashboard.earthquakeCatalogueEvents = mergeCatalogueReports(reports, dashboard.earthquakeCatalogueEvents);
}
function nextCameraMove(): Promise<{ ease: Record<string, unknown> | null; startedAt: number; endedAt: number; center: [number, number]; zoom: number }> {
  const map = maps[maps.length - 1]!;
  let ease: Record<string, unknown> | null = null;
  let startedAt = Number.NaN;
  const easeTo = map.easeTo;
  map.easeTo = function (this: MapboxMap, ...args: Parameters<typeof easeTo>) {
    ease = { ...(args[0] as Record<string, unknown>) };
    return easeTo.apply(this, args);
  };
  map.once("movestart", () => (startedAt = performance.now()));
  return new Promise((resolve) =>
    map.once("moveend", () => {
      map.easeTo = easeTo;
      const center = map.getCenter();
      resolve({ ease, startedAt, endedAt: performance.now(), center: [center.lng, center.lat], zoom: map.getZoom() });
    }),
  );
}
function pointOnPage(longitude: number, latitude: number): [number, number] {
  const map = maps[maps.length - 1]!;
  const box = map.getCanvas().getBoundingClientRect();
  const point = map.project([longitude, latitude]);
  return [box.left + point.x, box.top + point.y];
}
Object.assign((window as unknown as { __quake: object }).__quake, { setCatalogueReports, nextCameraMove, pointOnPage });
