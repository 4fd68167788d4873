// A page for the browser tests and benchmarks only (never part of the build
// the program carries): it hands the map modules to the test, which drives
// them in Chromium under the production policy.

import { createApp } from "vue";
import * as basemap from "@/map/mapbox-basemap";
import * as configuration from "@/map/map-configuration";
import * as layers from "@/map/station-layers";
import * as source from "@/map/station-source";
import * as flush from "@/map/station-flush";
import * as display from "@/map/station-display";
import * as feed from "@/map/station-feed";
import * as visibility from "@/map/station-visibility";
import * as synthetic from "@/map/testing/synthetic-stations";
import * as icons from "@/seismic/intensity-icons";
import ObservationMapHost from "@/map/ObservationMapHost.vue";

const view = document.getElementById("map-view")!;
view.style.cssText = "position:absolute;inset:0";

// Mounts the minimal observation host with the given configuration settings.
function mountHost(settings: configuration.MapSettings) {
  const app = createApp(ObservationMapHost, { settings });
  app.mount(view);
  return () => app.unmount();
}

Object.assign(window, { __map: { basemap, configuration, layers, source, flush, display, feed, visibility, synthetic, icons, mountHost, view } });
document.body.dataset.ready = "true";
