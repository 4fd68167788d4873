// A page for the browser tests only: mounts the strong-motion explorer or the
// world explorer on the local fixture map. Their outside services are the
// test's scripted routes.

import { createPinia } from "pinia";
import { createApp } from "vue";
import GroundMotionExplorer from "@/pages/main/views/earthquake/explorers/GroundMotionExplorer.vue";
import WorldExplorer from "@/pages/main/views/earthquake/explorers/WorldExplorer.vue";
import mapboxgl from "@/map/mapbox-library";
import type { Map as MapboxMap } from "mapbox-gl";

// The maps an explorer added a layer to, for tests that read the map's state.
const maps: MapboxMap[] = [];
const addLayer = mapboxgl.Map.prototype.addLayer;
mapboxgl.Map.prototype.addLayer = function (this: MapboxMap, ...args: Parameters<typeof addLayer>) {
  if (!maps.includes(this)) maps.push(this);
  return addLayer.apply(this, args);
};

// The last map's camera and the explorers' own layers.
function mapState() {
  const map = maps[maps.length - 1];
  if (!map) return null;
  const center = map.getCenter();
  return {
    center: [Math.round(center.lng * 100) / 100, Math.round(center.lat * 100) / 100],
    zoom: Math.round(map.getZoom() * 100) / 100,
    pitch: Math.round(map.getPitch()),
    layers: ["ground-motion-stations", "ground-motion-values", "ground-motion-epicenter", "world-earthquake-hypocenters"].filter((id) => map.getLayer(id)),
  };
}

// Resolves once the last map has drawn everything it has asked for.
function mapSettled(): Promise<boolean> {
  const map = maps[maps.length - 1];
  if (!map) return Promise.resolve(false);
  return new Promise((resolve) => {
    if (map.loaded() && map.areTilesLoaded()) resolve(true);
    else map.once("idle", () => resolve(true));
    map.triggerRepaint();
  });
}

const view = document.getElementById("page-view")!;
view.style.cssText = "position:absolute;inset:0";

function mountGroundMotion(mapSettings: Record<string, unknown>) {
  createApp(GroundMotionExplorer, { mapSettings }).use(createPinia()).mount(view);
}

function mountWorld(mapSettings: Record<string, unknown>, backgroundUrl: string | null) {
  createApp(WorldExplorer, { mapSettings, backgroundUrl }).use(createPinia()).mount(view);
}

Object.assign(window, { __explorers: { mountGroundMotion, mountWorld, mapState, mapSettled } });
document.body.dataset.ready = "true";
