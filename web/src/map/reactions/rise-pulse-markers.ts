// Rise pulses drawn on the map: a DOM marker "station-rise-pulse" (halo,
// ring and core in the NIED colour of the station's intensity) shown for
// 940 ms, at most 32 at a time; pulses of stations an early warning now
// covers are taken off at once.
import { niedColorAtIntensity } from "@/seismic/nied-color-scale";
import type { RisePulse } from "./rise-pulses";
import "./rise-pulse-markers.css";
import { systemTimers } from "@/platform/timers";

export const PULSE_SHOW_MS = 940;
export const MAX_SHOWN_PULSES = 32;

export interface PulseMarker {
  remove(): void;
}

// Places an element on the map at a position (the map library's marker in the page).
export type PulseMarkerFactory = (element: HTMLElement, lngLat: [number, number]) => PulseMarker;

interface RisePulseMarkersOptions {
  setTimeout?: (callback: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

interface RisePulseMarkers {
  show(pulses: readonly RisePulse[]): void;
  // Stations now inside an early warning's P front lose their pulses.
  removeStations(ids: ReadonlySet<string>): void;
  readonly count: number;
  clear(): void;
}

function pulseElement(pulse: RisePulse): HTMLElement {
  const element = document.createElement("div");
  element.className = "station-rise-pulse";
  element.dataset.stationId = pulse.sample.id;
  element.dataset.grade = pulse.grade;
  element.style.setProperty("--pulse-color", niedColorAtIntensity(pulse.sample.intensity));
  for (const part of ["halo", "ring", "core"]) {
    const child = document.createElement("span");
    child.className = `station-rise-pulse__${part}`;
    element.append(child);
  }
  element.setAttribute("aria-hidden", "true");
  return element;
}

export function createRisePulseMarkers(createMarker: PulseMarkerFactory, options: RisePulseMarkersOptions = {}): RisePulseMarkers {
  const later = options.setTimeout ?? systemTimers.setTimeout;
  const cancel = options.clearTimeout ?? systemTimers.clearTimeout;
  const shown = new Map<symbol, { id: string; marker: PulseMarker; timer: unknown }>();

  const drop = (key: symbol) => {
    const entry = shown.get(key);
    if (!entry) return;
    shown.delete(key);
    cancel(entry.timer);
    entry.marker.remove();
  };

  return {
    show(pulses) {
      for (const pulse of pulses) {
        if (shown.size >= MAX_SHOWN_PULSES) break;
        const key = Symbol(pulse.sample.id);
        const marker = createMarker(pulseElement(pulse), [pulse.sample.longitude, pulse.sample.latitude]);
        shown.set(key, { id: pulse.sample.id, marker, timer: later(() => drop(key), PULSE_SHOW_MS) });
      }
    },
    removeStations(ids) {
      for (const [key, entry] of shown) if (ids.has(entry.id)) drop(key);
    },
    get count() {
      return shown.size;
    },
    clear() {
      for (const key of [...shown.keys()]) drop(key);
    },
  };
}
