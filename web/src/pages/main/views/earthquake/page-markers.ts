// The earthquake page's round markers (the user's place, the test tool's
// picked place): one element with its label for readers, on the map.

import { translateText } from "@/i18n/text-tables";
import type { MapLease } from "@/map/mapbox-basemap";
import "./page-markers.css";

export interface PageMarker {
  remove(): void;
}

type MarkerLabel = "quakePage.userLocation" | "quakePage.pickedLocation";

function markerElement(className: string, label: string): HTMLElement {
  const element = document.createElement("div");
  element.className = className;
  element.title = label;
  element.setAttribute("aria-label", label);
  element.setAttribute("role", "img");
  return element;
}

// A marker of that class at the place, or none without a map or a place.
export function placeRoundMarker(
  current: MapLease | null,
  className: string,
  label: MarkerLabel,
  location: { longitude: number; latitude: number } | null,
): PageMarker | null {
  if (!current || !location) return null;
  const element = markerElement(className, translateText(label));
  return new current.mapboxgl.Marker({ element }).setLngLat([location.longitude, location.latitude]).addTo(current.map);
}
