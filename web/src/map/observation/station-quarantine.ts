// Stations the detection worker quarantined (isolated spikes, plateaus): they
// leave the map (sent with no geometry), the nearest-station card, the detail
// card and the reaction samples until the worker lets them back. The user's
// own station is quarantined under "own:" + network + "." + station code.
import type { StationFeatureLike } from "../station-source";
import type { StationFeature } from "../station-lists";

export function ownStationQuarantineId(network: string, station: string): string {
  return `own:${network}.${station}`;
}

export class StationQuarantine {
  private ids: ReadonlySet<string> = new Set();
  private changes = 0;

  // Grows by one each time the set changes, for views that cache by it.
  get revision(): number {
    return this.changes;
  }

  get size(): number {
    return this.ids.size;
  }

  has(id: string): boolean {
    return this.ids.has(id);
  }

  set(): ReadonlySet<string> {
    return this.ids;
  }

  // Replaces the set; answers the features whose membership changed (to be
  // sent again: hidden now, or shown again).
  update(ids: Iterable<string>, features: Iterable<StationFeature>): StationFeature[] {
    const next = new Set(ids);
    const before = this.ids;
    const changed: StationFeature[] = [];
    for (const feature of features) if (before.has(feature.id) !== next.has(feature.id)) changed.push(feature);
    const same = before.size === next.size && [...next].every((id) => before.has(id));
    if (!same) {
      this.ids = next;
      this.changes += 1;
    }
    return changed;
  }

  visible<T extends { id: string }>(features: Iterable<T>): T[] {
    return [...features].filter((feature) => !this.ids.has(feature.id));
  }

  // The feature as the map gets it: a quarantined one without geometry (removed).
  apply(feature: StationFeature): StationFeatureLike {
    return this.ids.has(feature.id) ? { type: "Feature", id: feature.id, geometry: null, properties: { ...feature.properties, id: feature.id } } : feature;
  }
}
