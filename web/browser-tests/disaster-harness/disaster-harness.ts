// A page for the browser tests only: mounts the ocean page (its tsunami
// monitor's feeds replaced by a scripted relay snapshot and a silent socket)
// or the weather hazards page on the local fixture map, and the disaster
// section of the settings.

import { createPinia } from "pinia";
import { createApp } from "vue";
import OceanDisasterView from "@/pages/main/views/OceanDisasterView.vue";
import WeatherHazardsView from "@/pages/main/views/WeatherHazardsView.vue";
import DisasterSettingsPanel from "@/pages/settings/panels/DisasterSettingsPanel.vue";
import { setTsunamiMonitorFeeds } from "@/pages/main/use-tsunami-monitor";
import { P2P_SANDBOX_API } from "@/tsunami/tsunami-monitor";
import { developerPreview } from "@/relay/developer-preview";
import { tsunamiStations, type TsunamiStations } from "@/dmdata/tsunami-stations";
import { GLOBE_COLUMN_SOURCE, type ColumnStyle } from "@/pages/main/views/ocean/globe-columns";
import { GLOBE_LABEL_LAYER, type GlobeLabelState } from "@/pages/main/views/ocean/globe-labels";
import mapboxgl from "@/map/mapbox-library";
import type { Map as MapboxMap } from "mapbox-gl";

// The maps the page added a source to, for tests that read the coast source.
const maps: MapboxMap[] = [];
const addSource = mapboxgl.Map.prototype.addSource;
mapboxgl.Map.prototype.addSource = function (this: MapboxMap, ...args: Parameters<typeof addSource>) {
  if (!maps.includes(this)) maps.push(this);
  return addSource.apply(this, args);
};

// What the globe's column source holds now: "<key>:<part>" per feature.
function columnState() {
  const map = maps[maps.length - 1];
  const source = map?.getSource(GLOBE_COLUMN_SOURCE) as { _data?: { features?: Array<{ properties: { key: string; part: string; height: number } }> } } | undefined;
  return (source?._data?.features ?? []).map((feature) => `${feature.properties.key}:${feature.properties.part}:${feature.properties.height > 0}`);
}

// The globe's label layer: its labels and whether the last frame drew them.
function labelState(): GlobeLabelState[] {
  const map = maps[maps.length - 1];
  // A custom layer is handed back as the object that was added.
  const layer = map?.getLayer(GLOBE_LABEL_LAYER) as { state?: () => GlobeLabelState[] } | undefined;
  return layer?.state?.() ?? [];
}

// What the coast source and line layer hold now.
function coastState() {
  const map = maps[maps.length - 1];
  if (!map) return null;
  const source = map.getSource("tsunami-coasts") as { _data?: { features?: Array<{ properties: { code: string; colour: string } }> } } | undefined;
  return {
    layers: (map.getStyle()?.layers ?? []).map((layer) => layer.id).filter((id) => id.startsWith("tsunami-")),
    features: (source?._data?.features ?? []).map((feature) => `${feature.properties.code}:${feature.properties.colour}`),
  };
}

const view = document.getElementById("page-view")!;
view.style.cssText = "position:absolute;inset:0";

interface Scenario {
  mapSettings: Record<string, unknown>;
  // Relay areas and observations; times are minutes from now.
  areas: unknown[];
  observed?: unknown[];
  validForMinutes?: number;
  // With a list: the developer preview's sandbox is on and the P2P sandbox
  // history answers with it.
  sandbox?: unknown[];
  // The DMDATA tsunami station list (positions of the observed stations).
  stations?: TsunamiStations;
  projectionMode?: "globe" | "flat";
  columnStyle?: ColumnStyle;
}

function silentSocket() {
  return { onopen: null, onmessage: null, onclose: null, onerror: null, close() {} };
}

function mountOcean(scenario: Scenario) {
  const now = Date.now();
  const at = (minutes: number) => new Date(now + minutes * 60_000).toISOString();
  const snapshot = {
    type: "jma_tsunami",
    status: "active",
    trusted: true,
    validUntil: at(60),
    report: {
      product: "VTSE41",
      id: "fixture-1",
      time: at(-5),
      status: "issued",
      validUntil: at(scenario.validForMinutes ?? 120),
      eventIds: ["20261215120000"],
    },
    areas: scenario.areas,
    observed: scenario.observed ?? [],
  };
  setTsunamiMonitorFeeds({
    fetcher: async (url: string) =>
      new Response(JSON.stringify(url.startsWith(P2P_SANDBOX_API) ? (scenario.sandbox ?? []) : snapshot), { status: 200 }),
    currentFetcher: null,
    socketFactory: silentSocket,
  });
  developerPreview.tsunamiSandbox = scenario.sandbox !== undefined;
  tsunamiStations.value = scenario.stations ?? null;
  createApp(OceanDisasterView, { mapSettings: scenario.mapSettings, projectionMode: scenario.projectionMode, columnStyle: scenario.columnStyle }).use(createPinia()).mount(view);
}

function mountHazards(mapSettings: Record<string, unknown>) {
  createApp(WeatherHazardsView, { mapSettings }).use(createPinia()).mount(view);
}

// The settings section scrolls in a page of the settings window's width.
function mountDisasterSettings() {
  view.style.cssText = "position:absolute;inset:0;overflow-y:auto;padding:24px;box-sizing:border-box;background:#111827;color:#e5e7eb";
  createApp(DisasterSettingsPanel).use(createPinia()).mount(view);
}

Object.assign(window, { __ocean: { mountOcean, coastState, columnState, labelState, mountHazards, mountDisasterSettings } });
document.body.dataset.ready = "true";
