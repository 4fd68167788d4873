// Binds the station source of a leased map to the flush scheduler: a view
// queues changed station features and they reach the map once per frame,
// never while the map moves.

import type { GeoJSONSource, Map as MapboxMap } from "mapbox-gl";
import { StationFlushScheduler, type FlushEnvironment } from "./station-flush";
import { STATION_SOURCE_ID } from "./station-layers";
import { patchStationSource, replaceStationSource, stationLayoutBacklog, stationSourceState, type StationFeatureId, type StationFeatureLike, type StationPaintState } from "./station-source";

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

// The source caches of the station source as the map's style keeps them, when
// this map library offers them: setting a state on each is what the map's own
// `setFeatureState` does after its checks of the call.
interface FeatureStateCache {
  setFeatureState(sourceLayer: undefined, id: StationFeatureId, state: Record<string, unknown>): void;
}

function stationSourceCaches(map: MapboxMap): FeatureStateCache[] | null {
  const style = (map as unknown as { style?: { getOwnSourceCaches?: (id: string) => unknown } }).style;
  const caches = typeof style?.getOwnSourceCaches === "function" ? style.getOwnSourceCaches(STATION_SOURCE_ID) : null;
  if (!Array.isArray(caches) || caches.length === 0) return null;
  return caches.every((cache) => typeof (cache as Partial<FeatureStateCache> | null)?.setFeatureState === "function") ? (caches as FeatureStateCache[]) : null;
}

// Dot colours as the feature state of the map's station source. The map's
// `setFeatureState` checks the style, the source and the id and asks for a
// render on every call; a flush of 2,000 stations pays that once: the states
// go straight to the source's caches, and the last station through the map
// itself, which checks the source and schedules the render that takes them all.
export function stationPaintState(map: MapboxMap): StationPaintState {
  const setOne = (id: StationFeatureId, color: unknown) => map.setFeatureState({ source: STATION_SOURCE_ID, id }, { stationColor: color });
  return {
    setColors: (ids, colors) => {
      const last = ids.length - 1;
      if (last < 0) return;
      const caches = last > 0 ? stationSourceCaches(map) : null;
      if (caches) {
        // The caches copy the state's values, so one object carries them all.
        const state: { stationColor: unknown } = { stationColor: undefined };
        for (let index = 0; index < last; index += 1) {
          state.stationColor = colors[index];
          for (const cache of caches) cache.setFeatureState(undefined, ids[index]!, state);
        }
      } else {
        for (let index = 0; index < last; index += 1) setOne(ids[index]!, colors[index]);
      }
      setOne(ids[last]!, colors[last]);
    },
    clear: (id) => map.removeFeatureState({ source: STATION_SOURCE_ID, id }),
  };
}

export function createStationFeed(map: MapboxMap, options: StationFeedOptions = {}): StationFeed {
  const source = () => map.getSource(STATION_SOURCE_ID) as GeoJSONSource | undefined;
  const shown = (target: GeoJSONSource) => options.onShown?.(stationSourceState(target).slim.size);
  const paint = stationPaintState(map);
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
