// The global stations on the observation map: the shared feed is followed
// while the map wants them (ready, shown, not paused, live, switched on),
// each notification is turned into station features 2 s later, and switching
// them off unsubscribes and takes every global station off the map.

import { shallowRef, type ShallowRef } from "vue";
import { networkNow } from "@/platform/network-clock";
import type { StationColorMode } from "../station-display";
import type { StationFeature } from "../station-lists";
import { recordStationHistory } from "../observation/station-history-recorder";
import { globalStationFeed, type GlobalStationFeed, type GlobalStationUpdate } from "./global-station-feed";
import { GlobalStationFeatures, globalStationStatusLine } from "./global-station-features";
import { createTimer } from "@/platform/timers";

const REEVALUATE_AFTER_MS = 2_000;

interface ObservationGlobalStationsOptions {
  colourMode: () => StationColorMode;
  // Changed and removed global features, for the map's station source.
  apply: (changed: readonly StationFeature[], removed: readonly string[]) => void;
  // Runs after each re-evaluation (the quality pass).
  evaluated?: () => void;
  feed?: () => GlobalStationFeed;
  now?: () => number;
}

interface ObservationGlobalStations {
  // The providers' progress or the feed's error while followed, else null.
  statusLine: ShallowRef<string | null>;
  // Follows the feed when `wanted`, else stops and clears.
  follow(wanted: boolean): void;
  dispose(): void;
}

export function createObservationGlobalStations(options: ObservationGlobalStationsOptions): ObservationGlobalStations {
  const now = options.now ?? networkNow;
  const features = new GlobalStationFeatures();
  const statusLine = shallowRef<string | null>(null);
  let unsubscribe: (() => void) | null = null;
  const timer = createTimer();
  let latest: GlobalStationUpdate | null = null;

  const evaluate = () => {
    const snapshot = latest?.snapshot;
    if (!unsubscribe || !snapshot) return;
    const at = now();
    const { changed, removed } = features.update(snapshot, at, options.colourMode());
    options.apply(changed, removed);
    recordStationHistory(changed, at);
    options.evaluated?.();
  };

  const onUpdate = (update: GlobalStationUpdate) => {
    latest = update;
    statusLine.value = globalStationStatusLine(update);
    if (!timer.pending) timer.start(REEVALUATE_AFTER_MS, evaluate);
  };

  const stop = () => {
    if (!unsubscribe) return;
    unsubscribe();
    unsubscribe = null;
    timer.cancel();
    latest = null;
    statusLine.value = null;
    options.apply([], features.clear());
  };

  return {
    statusLine,
    follow(wanted) {
      if (!wanted) return stop();
      unsubscribe ??= (options.feed ?? globalStationFeed)().subscribe(onUpdate);
    },
    dispose: stop,
  };
}
