// The early-warning layers on the map: three sources (native circles,
// geodesic rings, cat ears) and their layers, below the stations and the
// halo so that those stay on top.
import type { FeatureCollection } from "geojson";
import type { WaveAppearance, WaveLayerIds, WaveMap } from "./wave-layer-types";

const STATION_LAYERS = [
  "observation-station",
  "observation-snet-station",
  "observation-kma-pews-station",
  "observation-wolfx-seis-station",
  "observation-own-station-independent",
  "observation-user-location",
  "quorvel-automatic-earthquake-stations",
  "quorvel-hyp-earthquake-stations",
  "developer-china-station-points",
];
const HALO_LAYER = "observation-earthquake-halo";

export const emptyCollection = (): FeatureCollection => ({ type: "FeatureCollection", features: [] });

// The four circle layers take their radius, colours and opacity per feature,
// even where the value is the same for every feature, so that they share one
// shader program: a software renderer builds each program's pipeline on its
// first draw (about 100 ms on a loaded machine), and three programs held the
// first fronts back by three such draws.
const perFeature = (value: unknown) => ["case", ["has", "kind"], value, value];
const clear = perFeature("rgba(0,0,0,0)");
const blink = ["coalesce", ["feature-state", "blinkOpacity"], ["get", "blinkOpacity"], 1];

function addNativeLayers(map: WaveMap, ids: WaveLayerIds, nativeBefore: string | undefined): void {
  const radiusExpression = ["interpolate", ["exponential", 2], ["zoom"],
    0, ["coalesce", ["feature-state", "radiusAtZoomZero"], ["get", "radiusAtZoomZero"]],
    24, ["*", 2 ** 24, ["coalesce", ["feature-state", "radiusAtZoomZero"], ["get", "radiusAtZoomZero"]]]];
  const circle = (id: string, kind: string, paint: Record<string, unknown>) =>
    map.addLayer({
      id, type: "circle", source: ids.nativeSource, filter: ["==", ["get", "kind"], kind],
      paint: { "circle-pitch-scale": "map", "circle-pitch-alignment": "map", "circle-radius": radiusExpression, ...paint },
    }, nativeBefore);
  circle(ids.sGlow, "s", { "circle-color": clear, "circle-opacity": perFeature(1), "circle-stroke-color": ["get", "color"], "circle-stroke-width": 8, "circle-stroke-opacity": 0.22, "circle-blur": 0.12 });
  circle(ids.sWave, "s", { "circle-color": ["get", "color"], "circle-opacity": perFeature(0.13), "circle-stroke-color": ["get", "color"], "circle-stroke-width": 2.5, "circle-stroke-opacity": 0.96 });
  circle(ids.pWave, "p", { "circle-color": clear, "circle-opacity": perFeature(1), "circle-stroke-color": ["get", "color"], "circle-stroke-width": 1.8, "circle-stroke-opacity": 0.9 });
}

function addEpicentreLayers(map: WaveMap, ids: WaveLayerIds, srev: boolean, nativeBefore: string | undefined): void {
  // The glow lies on the map like the fronts and the epicentre mark.
  map.addLayer({
    id: ids.epicenterGlow, type: "circle", source: ids.nativeSource, filter: ["==", ["get", "kind"], "epicenter"],
    paint: srev
      ? { "circle-pitch-scale": "map", "circle-pitch-alignment": "map", "circle-radius": perFeature(4), "circle-color": ["get", "color"], "circle-opacity": ["*", 1, blink], "circle-opacity-transition": { duration: 0 }, "circle-stroke-color": clear }
      : { "circle-pitch-scale": "map", "circle-pitch-alignment": "map", "circle-radius": perFeature(21), "circle-color": ["get", "color"], "circle-opacity": ["*", 0.52, blink], "circle-blur": 0.72, "circle-stroke-color": clear },
  }, nativeBefore);
  if (!srev) {
    map.addLayer({
      id: ids.epicenter, type: "symbol", source: ids.nativeSource, filter: ["==", ["get", "kind"], "epicenter"],
      layout: { "icon-image": ids.icon, "icon-size": ["interpolate", ["linear"], ["zoom"], 0, 0.45, 5, 0.65, 8, 0.75], "icon-rotation-alignment": "map", "icon-pitch-alignment": "map", "icon-allow-overlap": true, "icon-ignore-placement": true },
      paint: { "icon-opacity": blink },
    }, nativeBefore);
  }
  map.addLayer({
    id: ids.epicenterNumber, type: "symbol", source: ids.nativeSource, filter: ["all", ["==", ["get", "kind"], "epicenter"], ["has", "cardNumber"]],
    layout: { "icon-image": ["concat", `${ids.badge}-`, ["get", "cardNumber"]], "icon-anchor": "left", "icon-offset": [25, -22], "icon-allow-overlap": true, "icon-ignore-placement": true },
  }, nativeBefore);
}

function addGeodesicLayers(map: WaveMap, ids: WaveLayerIds, appearance: WaveAppearance, topBefore: string | undefined): void {
  const srev = appearance === "srev";
  const geoBlink = ["coalesce", ["get", "blink"], 1];
  const subdued = appearance === "subdued";
  map.addLayer({ id: ids.geoFill, type: "fill", source: ids.geodesicSource, filter: ["==", ["get", "kind"], "s-fill"],
    paint: { "fill-color": ["get", "color"], "fill-opacity": srev ? 0 : subdued ? 0.05 : 0.13, "fill-antialias": false } }, topBefore);
  map.addLayer({ id: ids.geoGlow, type: "line", source: ids.geodesicSource, filter: ["==", ["get", "kind"], "s"],
    paint: { "line-color": ["get", "color"], "line-width": 8, "line-opacity": appearance === "standard" ? 0.22 : 0, "line-blur": 3 } }, topBefore);
  map.addLayer({ id: ids.geoS, type: "line", source: ids.geodesicSource, filter: ["==", ["get", "kind"], "s"],
    paint: { "line-color": ["get", "color"], "line-width": srev ? 1.5 : 2.5, "line-opacity": ["*", subdued ? 0.55 : 0.96, geoBlink], ...(subdued ? { "line-dasharray": [3, 3] } : {}) } }, topBefore);
  map.addLayer({ id: ids.geoP, type: "line", source: ids.geodesicSource, filter: ["==", ["get", "kind"], "p"],
    paint: { "line-color": ["get", "color"], "line-width": srev ? 1.2 : 1.8, "line-opacity": ["*", subdued ? 0.55 : 0.9, geoBlink], ...(subdued ? { "line-dasharray": [3, 3] } : {}) } }, topBefore);
  map.addLayer({ id: ids.earsGlow, type: "line", source: ids.earsSource, paint: { "line-color": "#D9F3FF", "line-width": 7, "line-opacity": 0.28, "line-blur": 2.5 } }, topBefore);
  map.addLayer({ id: ids.ears, type: "line", source: ids.earsSource, paint: { "line-color": "#F4FBFF", "line-width": 2.2, "line-opacity": 0.96 } }, topBefore);
}

// Adds the sources and layers; answers every layer's id, bottom first.
export function addWaveLayers(map: WaveMap, ids: WaveLayerIds, appearance: WaveAppearance): string[] {
  const before = (candidates: string[]) => candidates.find((id) => map.getLayer(id));
  const nativeBefore = before([HALO_LAYER]) ?? before(STATION_LAYERS);
  const topBefore = before([HALO_LAYER]);
  const srev = appearance === "srev";
  map.addSource(ids.nativeSource, { type: "geojson", data: emptyCollection(), promoteId: "featureId" });
  map.addSource(ids.geodesicSource, { type: "geojson", data: emptyCollection() });
  map.addSource(ids.earsSource, { type: "geojson", data: emptyCollection() });
  addNativeLayers(map, ids, nativeBefore);
  addEpicentreLayers(map, ids, srev, nativeBefore);
  addGeodesicLayers(map, ids, appearance, topBefore);
  return [ids.sGlow, ids.sWave, ids.pWave, ids.epicenterGlow, ...(srev ? [] : [ids.epicenter]), ids.epicenterNumber, ids.geoFill, ids.geoGlow, ids.geoS, ids.geoP, ids.earsGlow, ids.ears];
}
