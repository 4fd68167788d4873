// When the earthquake page plays the "catalogue-update" cue: the shown list
// changed (id, origin, status, magnitude or depth of some event), a list was
// shown before, and every enabled agency had delivered before this change, so
// the first complete load after start stays quiet.

import type { CatalogueSourceHealth } from "./catalogue-loader";
import type { CatalogueEvent } from "./catalogue-merge";

export interface CatalogueCueTracker {
  // Answers whether this change plays the cue.
  update(events: readonly CatalogueEvent[], health: readonly CatalogueSourceHealth[], enabled: readonly string[]): boolean;
}

const signatureOf = (events: readonly CatalogueEvent[]) =>
  events.map((event) => `${event.id}|${event.occurredAt}|${event.status}|${event.magnitude}|${event.depthKm}`).join("\n");

export function createCatalogueCueTracker(): CatalogueCueTracker {
  let previous: string | null = null;
  let enabledKey = "";
  let delivered = new Set<string>();
  return {
    update(events, health, enabled) {
      const key = [...enabled].sort().join(",");
      if (key !== enabledKey) {
        enabledKey = key;
        delivered = new Set();
      }
      const everyDelivered = enabled.every((id) => delivered.has(id));
      for (const entry of health) if (entry.checkedAt !== null || entry.count > 0) delivered.add(entry.source);
      const signature = signatureOf(events);
      const play = previous !== null && signature !== previous && everyDelivered;
      previous = signature;
      return play;
    },
  };
}
