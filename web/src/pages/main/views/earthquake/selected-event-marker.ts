// The selected catalogue event on the earthquake map: an image lying flat on
// the map plane at the epicentre, and the camera move that choosing a row of
// the list makes.
//
// Contract:
// - The marker stands at the selected event's epicentre while that event is
//   in the shown list and no replay runs; it follows the event when a refresh
//   moves its epicentre, and goes when the selection is cleared, the event
//   leaves the shown list (which also clears the selection), a replay starts,
//   or the page unmounts.
// - Choosing a row selects its event and, when following is on, eases the
//   camera to it in 700 ms at zoom max(current, 5.2) with 48 px padding on
//   every side. A click on the event's symbol on the map selects it without
//   moving the camera (the page sets the selection directly).

import { onBeforeUnmount, watch, type Ref, type ShallowRef } from "vue";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { MapLease } from "@/map/mapbox-basemap";
import markerIconUrl from "./selected-event-marker.svg?url";

const SELECT_EASE_MS = 700;
const SELECT_MIN_ZOOM = 5.2;
const SELECT_PADDING_PX = 48;
const MARKER_SIZE_PX = 48;

type LngLat = [number, number];

interface SelectionCamera {
  center: LngLat;
  zoom: number;
  padding: { top: number; bottom: number; left: number; right: number };
  duration: number;
}

// The epicentre as [longitude, latitude], or null when it is not a place on the map.
function epicentreOf(event: Pick<CatalogueEvent, "latitude" | "longitude"> | null | undefined): LngLat | null {
  if (!event) return null;
  const { latitude, longitude } = event;
  if (!Number.isFinite(latitude) || !Number.isFinite(longitude) || Math.abs(latitude) > 90 || Math.abs(longitude) > 180) return null;
  return [longitude, latitude];
}

// Where the marker stands: the selected event's epicentre, never during a replay.
export function markerPosition(event: CatalogueEvent | null | undefined, replaying: boolean): LngLat | null {
  return replaying ? null : epicentreOf(event);
}

// The camera a row choice eases to; null when the event has no place.
export function selectionCamera(event: CatalogueEvent, currentZoom: number): SelectionCamera | null {
  const center = epicentreOf(event);
  if (!center) return null;
  const pad = SELECT_PADDING_PX;
  return {
    center,
    zoom: Number.isFinite(currentZoom) ? Math.max(currentZoom, SELECT_MIN_ZOOM) : SELECT_MIN_ZOOM,
    padding: { top: pad, bottom: pad, left: pad, right: pad },
    duration: SELECT_EASE_MS,
  };
}

// The marker on one map: placed, moved and removed as the position changes.
interface SelectedEventMarker {
  place(position: LngLat | null): void;
  // The image's text for assistive technology and its tooltip (the page's language).
  setLabel(label: string): void;
  dispose(): void;
}

interface MarkerHandle {
  setLngLat(position: LngLat): MarkerHandle;
  addTo(map: unknown): MarkerHandle;
  remove(): unknown;
}
interface MarkerLibrary {
  Marker: new (options: Record<string, unknown>) => MarkerHandle;
}

function createSelectedEventMarker(map: unknown, library: MarkerLibrary, initialLabel: string): SelectedEventMarker {
  let label = initialLabel;
  let marker: MarkerHandle | null = null;
  let element: HTMLImageElement | null = null;
  const remove = () => {
    marker?.remove();
    marker = null;
    element = null;
  };
  return {
    place(position) {
      if (!position) return remove();
      if (!marker) {
        element = document.createElement("img");
        element.className = "quake-selected-marker";
        element.src = markerIconUrl;
        element.width = MARKER_SIZE_PX;
        element.height = MARKER_SIZE_PX;
        element.alt = label;
        element.title = label;
        element.draggable = false;
        marker = new library.Marker({ element, anchor: "center", pitchAlignment: "map", rotationAlignment: "map" }).setLngLat(position).addTo(map);
      } else {
        marker.setLngLat(position);
      }
      element!.dataset.longitude = String(position[0]);
      element!.dataset.latitude = String(position[1]);
    },
    setLabel(next) {
      label = next;
      if (!element) return;
      element.alt = next;
      element.title = next;
    },
    dispose: remove,
  };
}

interface SelectedEventOptions {
  lease: ShallowRef<MapLease | null>;
  // The events of the list and the map (after the magnitude filter).
  events: Ref<readonly CatalogueEvent[]>;
  selectedId: Ref<string | null>;
  replaying: () => boolean;
  follow: () => boolean;
  label: () => string;
}

export function useSelectedEventMarker(options: SelectedEventOptions): { choose(id: string): void } {
  let marker: SelectedEventMarker | null = null;
  let markerLease: MapLease | null = null;
  const selectedEvent = () => (options.selectedId.value === null ? null : (options.events.value.find((event) => event.id === options.selectedId.value) ?? null));

  // A selection whose event left the shown list is cleared.
  watch(options.events, (events) => {
    const id = options.selectedId.value;
    if (id !== null && !events.some((event) => event.id === id)) options.selectedId.value = null;
  });

  watch(
    () => [options.lease.value, markerPosition(selectedEvent(), options.replaying())] as const,
    ([lease, position]) => {
      if (lease !== markerLease) {
        marker?.dispose();
        marker = lease ? createSelectedEventMarker(lease.map, lease.mapboxgl as unknown as MarkerLibrary, options.label()) : null;
        markerLease = lease;
      }
      marker?.place(position);
    },
    { immediate: true },
  );
  // A language change renames the marker that stands.
  watch(options.label, (label) => marker?.setLabel(label));

  onBeforeUnmount(() => {
    marker?.dispose();
    marker = null;
  });

  return {
    choose(id) {
      options.selectedId.value = id;
      const event = selectedEvent();
      const map = options.lease.value?.map;
      if (!event || !map || !options.follow()) return;
      const camera = selectionCamera(event, map.getZoom());
      if (camera) map.easeTo(camera);
    },
  };
}
