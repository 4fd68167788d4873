// Binds the station source of a leased map to the flush scheduler: a view
// queues changed station features and they reach the map once per frame,
// never while the map moves.

import type { GeoJSONSource, Map as MapboxMap } from "mapbox-gl";
import { StationFlushScheduler, type FlushEnvironment } from "./station-flush";
import { STATION_SOURCE_ID } from "./station-layers";
import { patchStationSource, replaceStationSource, stationLayoutBacklog, stationSourceState, type StationFeatureLike, type StationPaintState } from "./station-source";

export interface StationFeed {
  replaceAll(features: readonly StationFeatureLike[]): void;
  queue(feature: StationFeatureLike): void;
  remove(id: string): void;
  // Asks for a flush now that updates may flow again (resume, page shown).
  resume(): void;
  dispose(): void;
}

export interface StationFeedOptions {
  paused?: () => boolean;
  environment?: FlushEnvironment;
  // Told how many stations the map's source holds after each change reached it.
  onShown?: (count: number) => void;
}

export function createStationFeed(map: MapboxMap, options: StationFeedOptions = {}): StationFeed {
  const source = () => map.getSource(STATION_SOURCE_ID) as GeoJSONSource | undefined;
  const shown = (target: GeoJSONSource) => options.onShown?.(stationSourceState(target).slim.size);
  const paint: StationPaintState = {
    setColor: (id, color) => map.setFeatureState({ source: STATION_SOURCE_ID, id }, { stationColor: color }),
    clear: (id) => map.removeFeatureState({ source: STATION_SOURCE_ID, id }),
  };
  const scheduler = new StationFlushScheduler({
    map,
    paused: options.paused ?? (() => false),
    environment: options.environment,
    patch: (changes) => {
      const target = source();
      if (!target || !patchStationSource(target, changes, paint).ok) return false;
      shown(target);
      return true;
    },
    backlog: () => {
      const target = source();
      return target !== undefined && stationLayoutBacklog(stationSourceState(target)) > 0;
    },
  });
  const onVisibility = () => scheduler.schedule();
  document.addEventListener("visibilitychange", onVisibility);
  return {
    // At once, whatever the gate says; changes queued before it are dropped.
    replaceAll: (features) => {
      const target = source();
      if (!target) return;
      scheduler.discard();
      replaceStationSource(target, features, paint);
      shown(target);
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
