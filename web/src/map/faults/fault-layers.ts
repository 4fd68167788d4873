// The fault lines of the observation map: two line layers in one soft red,
// below the station layers and the labels — the regional fault zones (no
// licensed file ships, so its source stays empty) and the GEM Global Active
// Faults lines (CC BY-SA 4.0, credited on the map). Added when switched on,
// added again after every style reload, removed when switched off.
import type { FeatureCollection } from "geojson";
import gemFaultsUrl from "../../../data/gem-active-faults-external.geojson?url";

const FAULT_COLOR = "#f28b8b";
const FAULT_OPACITY = 0.4;
const FAULT_MAX_SOURCE_ZOOM = 10;
const REGIONAL_FAULT_SOURCE = "fault-zones";
const GLOBAL_FAULT_SOURCE = "fault-zones-global";
export const FAULT_LAYER_IDS = ["fault-zones-line", "fault-zones-global-line"] as const;
const GEM_FAULTS_ATTRIBUTION = "Fault traces © GEM Foundation, Global Active Faults Database, CC BY-SA 4.0";

const EMPTY: FeatureCollection = { type: "FeatureCollection", features: [] };

interface StyleLayer {
  id: string;
  type: string;
  source?: unknown;
}

// What the fault layers need of the map (the map library's, or a test's).
export interface FaultMap {
  getStyle(): { layers?: StyleLayer[] } | undefined;
  getLayer(id: string): unknown;
  getSource(id: string): { setData?(data: FeatureCollection): unknown } | undefined;
  addSource(id: string, source: Record<string, unknown>): unknown;
  addLayer(layer: Record<string, unknown>, beforeId?: string): unknown;
  removeLayer(id: string): unknown;
  removeSource(id: string): unknown;
  on(type: "style.load", listener: () => void): unknown;
  off(type: "style.load", listener: () => void): unknown;
}

// The first layer that draws the stations, the compliance boundary, or the
// first symbol layer: fault lines go just below it.
export function faultInsertionPoint(layers: readonly StyleLayer[]): string | undefined {
  return layers.find((layer) => layer.source === "observations" || layer.id === "map-compliance-boundary" || layer.type === "symbol")?.id;
}

function faultLineLayer(id: string, source: string): Record<string, unknown> {
  return {
    id,
    type: "line",
    source,
    layout: { "line-join": "round", "line-cap": "round" },
    paint: {
      "line-color": FAULT_COLOR,
      "line-opacity": FAULT_OPACITY,
      "line-width": ["interpolate", ["linear"], ["zoom"], 2, 0.7, 6, 1.25, 10, 2.1],
    },
  };
}

function addFaultLayers(map: FaultMap, globalData: FeatureCollection = EMPTY): void {
  if (!map.getSource(REGIONAL_FAULT_SOURCE)) map.addSource(REGIONAL_FAULT_SOURCE, { type: "geojson", data: EMPTY, maxzoom: FAULT_MAX_SOURCE_ZOOM });
  if (!map.getSource(GLOBAL_FAULT_SOURCE)) {
    map.addSource(GLOBAL_FAULT_SOURCE, { type: "geojson", data: globalData, maxzoom: FAULT_MAX_SOURCE_ZOOM, attribution: GEM_FAULTS_ATTRIBUTION });
  }
  const before = faultInsertionPoint(map.getStyle()?.layers ?? []);
  const sources = [REGIONAL_FAULT_SOURCE, GLOBAL_FAULT_SOURCE];
  FAULT_LAYER_IDS.forEach((id, index) => {
    if (!map.getLayer(id)) map.addLayer(faultLineLayer(id, sources[index]!), before);
  });
}

function removeFaultLayers(map: FaultMap): void {
  for (const id of FAULT_LAYER_IDS) if (map.getLayer(id)) map.removeLayer(id);
  for (const id of [REGIONAL_FAULT_SOURCE, GLOBAL_FAULT_SOURCE]) if (map.getSource(id)) map.removeSource(id);
}

// The GEM lines, read once per page (5 MB: fetched only when the layer is first switched on).
let gemFaults: Promise<FeatureCollection> | null = null;
function loadGemFaults(fetcher: typeof fetch = fetch): Promise<FeatureCollection> {
  gemFaults ??= fetcher(gemFaultsUrl)
    .then(async (response) => {
      if (!response.ok) throw new Error(`Fault lines HTTP ${response.status}`);
      return (await response.json()) as FeatureCollection;
    })
    .catch((error: unknown) => {
      gemFaults = null;
      throw error;
    });
  return gemFaults;
}

export interface FaultLayers {
  // The switch may have changed: add or remove.
  refresh(): void;
  dispose(): void;
}

interface FaultLayerOptions {
  enabled: () => boolean;
  load?: () => Promise<FeatureCollection>;
  // A failed read of the lines (the layer then stays empty until switched on again).
  onError?: (error: unknown) => void;
}

export function createFaultLayers(map: FaultMap, options: FaultLayerOptions): FaultLayers {
  const load = options.load ?? (() => loadGemFaults());
  let disposed = false;
  let lines: FeatureCollection | null = null;
  const refresh = () => {
    if (disposed) return;
    if (!options.enabled()) {
      removeFaultLayers(map);
      return;
    }
    addFaultLayers(map, lines ?? EMPTY);
    if (lines) return;
    load().then(
      (loaded) => {
        lines = loaded;
        if (!disposed && options.enabled()) map.getSource(GLOBAL_FAULT_SOURCE)?.setData?.(loaded);
      },
      (error: unknown) => options.onError?.(error),
    );
  };
  map.on("style.load", refresh);
  refresh();
  return {
    refresh,
    dispose() {
      if (disposed) return;
      disposed = true;
      map.off("style.load", refresh);
      removeFaultLayers(map);
    },
  };
}
