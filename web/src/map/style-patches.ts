// Patches to the vendor style: the disputed boundary hidden, labels in
// simplified Chinese, every worldview filter set to China's worldview, and the
// compliance boundary overlay on top.

import type { Map as MapboxMap } from "mapbox-gl";

const DISPUTED_BOUNDARY_LAYER = "admin-0-boundary-disputed";
export const MAP_WORLDVIEW = "CN";
const COMPLIANCE_SOURCE_ID = "map-compliance-overlay";
const COMPLIANCE_LAYER_ID = "map-compliance-boundary";

type Expression = unknown;

const isGetOf = (value: unknown, field: string) =>
  Array.isArray(value) && value.length === 2 && value[0] === "get" && value[1] === field;

// The label field a text field becomes, or null when it reads neither "name" nor "name_en".
export function chineseTextField(textField: unknown): Expression | null {
  for (const field of ["name", "name_en"]) {
    const matches = textField === `{${field}}` || isGetOf(textField, field);
    if (!matches) continue;
    const candidates = ["name_zh-Hans", "name_zh", field, ...(field === "name_en" ? ["name"] : [])];
    return ["coalesce", ...candidates.map((name) => ["get", name])];
  }
  return null;
}

const readsWorldview = (value: unknown): boolean =>
  Array.isArray(value) && value[0] === "get" && value[1] === "worldview";

// A filter with every worldview it lists (other than "all") turned into China's,
// or null when the filter does not match on the feature's worldview.
export function chineseWorldviewFilter(filter: unknown): { filter: unknown; changed: boolean } {
  if (!Array.isArray(filter)) return { filter, changed: false };
  const [operator, input, ...rest] = filter;
  if (operator === "match" && readsWorldview(input)) {
    const branches = rest.slice(0, -1);
    const fallback = rest[rest.length - 1];
    const patched = branches.map((branch, index) => (index % 2 === 0 ? worldviewLabels(branch) : branch));
    return { filter: ["match", input, ...patched, fallback], changed: true };
  }
  if ((operator === "==" || operator === "!=") && readsWorldview(input) && typeof rest[0] === "string") {
    return { filter: [operator, input, rest[0] === "all" ? "all" : MAP_WORLDVIEW], changed: true };
  }
  if (operator === "in" && readsWorldview(input) && Array.isArray(rest[0]) && rest[0][0] === "literal") {
    return { filter: ["in", input, ["literal", worldviewLabels(rest[0][1])]], changed: true };
  }
  let changed = false;
  const children = filter.map((child, index) => {
    if (index === 0 || !Array.isArray(child)) return child;
    const patched = chineseWorldviewFilter(child);
    changed ||= patched.changed;
    return patched.filter;
  });
  return { filter: changed ? children : filter, changed };
}

function worldviewLabels(label: unknown): unknown {
  if (typeof label === "string") return label === "all" ? "all" : MAP_WORLDVIEW;
  if (Array.isArray(label)) return [...new Set(label.map((item) => (item === "all" ? "all" : MAP_WORLDVIEW)))];
  return label;
}

interface PatchedLayer {
  id: string;
  type: string;
  filter?: unknown;
  layout?: Record<string, unknown>;
}

interface StylePatchResult {
  worldviewLayerCount: number;
}

// Runs on every style load; answers how many layers had a worldview filter.
export function applyStylePatches(map: MapboxMap): StylePatchResult {
  const layers = (map.getStyle()?.layers ?? []) as unknown as PatchedLayer[];
  if (map.getLayer(DISPUTED_BOUNDARY_LAYER)) map.setLayoutProperty(DISPUTED_BOUNDARY_LAYER, "visibility", "none");
  let worldviewLayerCount = 0;
  for (const layer of layers) {
    if (layer.type === "symbol") {
      const field = chineseTextField(layer.layout?.["text-field"]);
      if (field) map.setLayoutProperty(layer.id, "text-field", field as never);
    }
    if (layer.filter !== undefined) {
      const patched = chineseWorldviewFilter(layer.filter);
      if (patched.changed) {
        map.setFilter(layer.id, patched.filter as never);
        worldviewLayerCount += 1;
      }
    }
  }
  return { worldviewLayerCount };
}

export function addComplianceLayers(map: MapboxMap, complianceGeoJsonUrl: string | null): void {
  if (!complianceGeoJsonUrl) return;
  if (!map.getSource(COMPLIANCE_SOURCE_ID)) map.addSource(COMPLIANCE_SOURCE_ID, { type: "geojson", data: complianceGeoJsonUrl });
  if (!map.getLayer(COMPLIANCE_LAYER_ID)) {
    map.addLayer({
      id: COMPLIANCE_LAYER_ID,
      type: "line",
      source: COMPLIANCE_SOURCE_ID,
      paint: {
        "line-color": ["coalesce", ["get", "stroke"], "#8fd4ff"],
        "line-opacity": ["coalesce", ["get", "strokeOpacity"], 0.92],
        "line-width": ["coalesce", ["get", "strokeWidth"], 1.8],
      },
    });
  }
  raiseComplianceBoundary(map);
}

export function raiseComplianceBoundary(map: MapboxMap): number {
  if (!map.getLayer(COMPLIANCE_LAYER_ID)) return 0;
  map.moveLayer(COMPLIANCE_LAYER_ID);
  return 1;
}

const BOUNDARY_ANCHORS = ["admin-1-boundary-bg", "admin-0-boundary-bg"];

export function moveBelowBoundaries(map: MapboxMap, layerIds: readonly string[]): number {
  const layers = (map.getStyle()?.layers ?? []) as unknown as PatchedLayer[];
  const anchor = layers.find((layer) => layer.type === "line" && BOUNDARY_ANCHORS.includes(layer.id))?.id;
  if (!anchor) return 0;
  let moved = 0;
  for (const id of layerIds) {
    if (!map.getLayer(id) || id === anchor) continue;
    map.moveLayer(id, anchor);
    moved += 1;
  }
  return moved;
}
