// The early-warning layers' shapes: the events they draw, what they need of
// the map, their options and controller, and their layers' and sources' names.
import type { EstimateEvent } from "../../seismic/eew-intensity-estimate";
import { metricColor } from "../../seismic/intensity-colors";
import type { FeatureCollection } from "geojson";
import type { SurfaceArrivalStyle } from "./surface-arrival-marker";

export type WaveAppearance = "standard" | "srev" | "subdued";

export interface WaveEvent extends EstimateEvent {
  cardNumber?: number | null;
  waveColors?: { p: string; s: string; epicenter?: string } | null;
}

// What the controller needs of the map (a subset of the map library's map).
export interface WaveMap {
  getLayer(id: string): unknown;
  addLayer(layer: Record<string, unknown>, beforeId?: string): unknown;
  removeLayer(id: string): unknown;
  getSource(id: string): { setData(data: FeatureCollection): unknown } | undefined;
  addSource(id: string, source: Record<string, unknown>): unknown;
  removeSource(id: string): unknown;
  isSourceLoaded(id: string): boolean;
  hasImage(id: string): boolean;
  addImage(id: string, image: ImageData | HTMLCanvasElement | { width: number; height: number; data: Uint8ClampedArray }, options?: Record<string, unknown>): unknown;
  removeImage(id: string): unknown;
  setLayoutProperty(layer: string, name: string, value: unknown): unknown;
  setFeatureState(feature: { source: string; id: string }, state: Record<string, unknown>): unknown;
  getProjection?(): { name: string } | undefined;
}

export interface WaveLayerOptions {
  namespace?: string;
  clock?: () => number;
  blinkClock?: () => number;
  appearance?: WaveAppearance;
  requestFrame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
  prefersReducedMotion?: () => boolean;
  // Draws the epicentre image into a 64 × 64 canvas; rejects when it cannot load.
  loadIcon?: (url: string) => Promise<CanvasImageSource>;
}

export interface WaveLayerController {
  setEvents(events: WaveEvent[]): void;
  setEvent(event: WaveEvent | null): void;
  setPaused(paused: boolean): void;
  setSurfaceArrivalStyle(style: SurfaceArrivalStyle): void;
  setCatPWaveEnabled(enabled: boolean): void;
  // Which fronts are drawn now (for tests and diagnostics).
  mode(): "native" | "geodesic" | "none";
  dispose(): void;
}

export function waveLayerIds(namespace = "") {
  const p = (id: string) => (namespace ? `${namespace}-${id}` : id);
  return {
    nativeSource: p("earthquake-eew-native"),
    geodesicSource: p("earthquake-eew-geodesic"),
    earsSource: p("earthquake-eew-cat-ears"),
    icon: p("earthquake-eew-epicenter-icon"),
    badge: p("earthquake-eew-epicenter-number-badge"),
    sGlow: p("earthquake-eew-s-glow"),
    sWave: p("earthquake-eew-s-wave"),
    pWave: p("earthquake-eew-p-wave"),
    epicenterGlow: p("earthquake-eew-epicenter-glow"),
    epicenter: p("earthquake-eew-epicenter"),
    epicenterNumber: p("earthquake-eew-epicenter-number"),
    geoFill: p("earthquake-eew-geodesic-s-fill"),
    geoGlow: p("earthquake-eew-geodesic-s-glow"),
    geoS: p("earthquake-eew-geodesic-s-wave"),
    geoP: p("earthquake-eew-geodesic-p-wave"),
    earsGlow: p("earthquake-eew-cat-ears-glow"),
    ears: p("earthquake-eew-cat-ears"),
  };
}

export function sColorOf(event: WaveEvent): string {
  return event.waveColors?.s ?? metricColor("magnitude", event.magnitude, "#F63C1A");
}

export type WaveLayerIds = ReturnType<typeof waveLayerIds>;
