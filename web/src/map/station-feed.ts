// Binds the station source of a leased map to the flush scheduler: a view
// queues changed station features and they reach the map once per frame,
// never while the map moves.

import type { GeoJSONSource, Map as MapboxMap } from "mapbox-gl";
import { StationFlushScheduler, type FlushEnvironment } from "./station-flush";
import { STATION_SOURCE_ID } from "./station-layers";
import { patchStationSource, replaceStationSource, type StationFeatureLike } from "./station-source";

export interface StationFeed {
  replaceAll(features: readonly StationFeatureLike[]): void;
  queue(feature: StationFeatureLike): void;
  remove(id: string): void;
  // Asks for a flush now that updates may flow again (resume, page shown).
  resume(): void;
  dispose(): void;
}

export function createStationFeed(map: MapboxMap, options: { paused?: () => boolean; environment?: FlushEnvironment } = {}): StationFeed {
  const source = () => map.getSource(STATION_SOURCE_ID) as GeoJSONSource | undefined;
  const scheduler = new StationFlushScheduler({
    map,
    paused: options.paused ?? (() => false),
    environment: options.environment,
    patch: (changes) => {
      const target = source();
      return target ? patchStationSource(target, changes).ok : false;
    },
  });
  const onVisibility = () => scheduler.schedule();
  document.addEventListener("visibilitychange", onVisibility);
  return {
    replaceAll: (features) => {
      const target = source();
      if (target) replaceStationSource(target, features);
    },
    queue: (feature) => scheduler.queue(feature),
    remove: (id) => scheduler.queueRemoval(id),
    resume: () => scheduler.schedule(),
    dispose: () => {
      document.removeEventListener("visibilitychange", onVisibility);
      scheduler.dispose();
    },
  };
}
