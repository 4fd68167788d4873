// The radar layer of the weather hazards page: one raster source and layer
// "weather-hazards-radar" under the base map's labels, replaced whole when
// the frame, the opacity, smoothing or the snow colours change.

import { radarTileUrl, type RadarManifest } from "./hazards-data";

export const RADAR_ID = "weather-hazards-radar";

export interface RadarMap {
  getLayer(id: string): unknown;
  getSource(id: string): unknown;
  removeLayer(id: string): unknown;
  removeSource(id: string): unknown;
  addSource(id: string, source: Record<string, unknown>): unknown;
  addLayer(layer: Record<string, unknown>, before?: string): unknown;
  getStyle(): { layers?: Array<{ id: string; type: string }> } | undefined;
}

interface RadarLook {
  radarOpacity: number;
  smoothRadar: boolean;
  showSnowColors: boolean;
}

export function removeRadarLayer(map: RadarMap): void {
  if (map.getLayer(RADAR_ID)) map.removeLayer(RADAR_ID);
  if (map.getSource(RADAR_ID)) map.removeSource(RADAR_ID);
}

export function placeRadarLayer(map: RadarMap, manifest: RadarManifest | null, frameIndex: number, look: RadarLook): void {
  removeRadarLayer(map);
  const frame = manifest?.frames[frameIndex];
  if (!manifest || !frame) return;
  map.addSource(RADAR_ID, {
    type: "raster",
    tiles: [radarTileUrl(manifest.host, frame, look.smoothRadar, look.showSnowColors)],
    tileSize: 512,
    maxzoom: 7,
    attribution: "Weather data © RainViewer",
  });
  const before = map.getStyle()?.layers?.find((layer) => layer.type === "symbol")?.id;
  map.addLayer(
    {
      id: RADAR_ID,
      type: "raster",
      source: RADAR_ID,
      paint: { "raster-opacity": look.radarOpacity, "raster-fade-duration": 120, "raster-resampling": "linear" },
    },
    before,
  );
}
