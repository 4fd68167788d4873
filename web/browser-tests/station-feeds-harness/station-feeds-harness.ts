// A page for the browser tests and benchmarks only (never part of the build
// the program carries): the station feeds, the global and Chinese station
// modules and the shared map, handed to the test that drives them.

import * as basemap from "@/map/mapbox-basemap";
import * as configuration from "@/map/map-configuration";
import * as feed from "@/map/station-feed";
import * as display from "@/map/station-display";
import * as lists from "@/map/station-lists";
import * as controller from "@/map/station-feeds/station-feed-controller";
import * as trem from "@/map/station-feeds/trem-stream";
import * as images from "@/map/station-feeds/nied-images";
import * as china from "@/map/china-stations/china-station-overlay";
import * as chinaModel from "@/map/china-stations/china-station-model";
import * as snapshot from "@/map/global-stations/station-snapshot";
import niedStationData from "../../data/nied-stations.json";
import { createPinia } from "pinia";
import { createApp } from "vue";
import ObservationMapHost from "@/pages/main/views/observation/ObservationMapHost.vue";
import type { MapSettings } from "@/map/map-configuration";
import { applyExternalUiPreferences } from "@/preferences/ui-preferences";
import { defaultUiPreferences } from "@/preferences/ui-preferences-record";
import { StationWorkerClient } from "@/workers/station-worker-client";
import type { DetectionClient } from "@/map/observation/detection-round";
import { networkNow } from "@/platform/network-clock";

// Mounts the observation host as the route does (with the station
// worker client, or the test's scripted one), on the given map settings and preferences.
function mountHost(settings: MapSettings, preferences: Record<string, unknown> = {}, scripted?: DetectionClient) {
  applyExternalUiPreferences({ ...defaultUiPreferences(), ...preferences });
  const detection = scripted ?? new StationWorkerClient();
  const app = createApp(ObservationMapHost, { settings, detection }).use(createPinia());
  app.mount(view);
  return () => {
    app.unmount();
    detection.reset();
  };
}

// The map library the shared map is built with (the same module instance), for
// tests that watch what the page draws.
const mapLibrary = () => import("@/map/mapbox-library").then((module) => module.default);

const view = document.getElementById("map-view")!;
view.style.cssText = "position:absolute;inset:0";

Object.assign(window, {
  __stations: { basemap, configuration, feed, display, lists, controller, trem, images, china, chinaModel, snapshot, niedStationData, view, mountHost, mapLibrary, networkNow },
});
document.body.dataset.ready = "true";
