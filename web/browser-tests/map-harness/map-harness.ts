// A page for the browser tests and benchmarks only (never part of the build
// the program carries): it hands the map modules to the test, which drives
// them in Chromium under the production policy.

import { createPinia } from "pinia";
import { createApp } from "vue";
import { applyExternalUiPreferences, initializeUiPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import * as basemap from "@/map/mapbox-basemap";
import * as configuration from "@/map/map-configuration";
import * as layers from "@/map/station-layers";
import * as source from "@/map/station-source";
import * as flush from "@/map/station-flush";
import * as display from "@/map/station-display";
import * as feed from "@/map/station-feed";
import * as visibility from "@/map/station-visibility";
import * as synthetic from "@/map/testing/synthetic-stations";
import ObservationMapHost from "@/pages/main/views/observation/ObservationMapHost.vue";
import CoordinatePickerDialog from "@/components/CoordinatePickerDialog.vue";
import mapboxgl from "@/map/mapbox-library";
import type { Map as MapboxMap } from "mapbox-gl";

const view = document.getElementById("map-view")!;
view.style.cssText = "position:absolute;inset:0";

// Mounts the observation host with the given configuration settings, with
// the station connections off on top of the stored preferences, so that no
// station feed is read (the map itself is what these tests look at).
async function mountHost(settings: configuration.MapSettings) {
  await initializeUiPreferences();
  applyExternalUiPreferences({ ...useUiPreferences().preferences, stationConnectionsEnabled: false });
  // The host reads the current warning from the dashboard store.
  const app = createApp(ObservationMapHost, { settings }).use(createPinia());
  app.mount(view);
  return () => app.unmount();
}

// The maps that got controls, newest last: the picker's map for tests that fire map events on it.
const mapsWithControls: MapboxMap[] = [];
const addControl = mapboxgl.Map.prototype.addControl;
mapboxgl.Map.prototype.addControl = function (this: MapboxMap, ...args: Parameters<typeof addControl>) {
  if (!mapsWithControls.includes(this)) mapsWithControls.push(this);
  return addControl.apply(this, args);
};

// Mounts the coordinate picker the way a settings panel does: opened from a
// button that has focus, unmounted on "close", its "select" events recorded.
function mountPicker(props: Record<string, unknown>) {
  const opener = document.createElement("button");
  opener.textContent = "open";
  opener.id = "picker-opener";
  document.body.appendChild(opener);
  opener.focus();
  const host = document.createElement("div");
  document.body.appendChild(host);
  const events: unknown[] = [];
  const app = createApp(CoordinatePickerDialog, {
    ...props,
    onClose: () => {
      events.push("close");
      app.unmount();
    },
    onSelect: (coordinate: unknown) => events.push({ select: coordinate }),
  });
  app.mount(host);
  return events;
}

// Fires a map click at a longitude and latitude on the newest map with controls.
function clickMapAt(lng: number, lat: number) {
  const map = mapsWithControls[mapsWithControls.length - 1]!;
  const lngLat = new mapboxgl.LngLat(lng, lat);
  (map.fire as (type: string, properties: unknown) => unknown)("click", { lngLat, point: map.project(lngLat), originalEvent: new MouseEvent("click") });
}

Object.assign(window, {
  __map: { basemap, configuration, layers, source, flush, display, feed, visibility, synthetic, mountHost, view, mountPicker, clickMapAt },
});
document.body.dataset.ready = "true";
