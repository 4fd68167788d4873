// When the earthquake page plays the "catalogue-update" cue: the shown list
// changed (id, origin, status, magnitude or depth of some event), a list was
// shown before, and every enabled agency had delivered before this change, so
// the first complete load after start stays quiet. A replay (now or at the
// previous list) and the Wenchuan scene (now, or its history in the previous
// list) keep it quiet too: their lists are not news.

import type { CatalogueSourceHealth } from "./catalogue-loader";
import type { CatalogueEvent } from "./catalogue-merge";

export interface CatalogueCueScene {
  // A replay is playing.
  replay: boolean;
  // The Wenchuan pseudo-live scene is on.
  wenchuan: boolean;
  // The list holds the Wenchuan scene's history events.
  wenchuanHistory: boolean;
}

export const LIVE_SCENE: CatalogueCueScene = Object.freeze({ replay: false, wenchuan: false, wenchuanHistory: false });

interface CatalogueCueTracker {
  // Answers whether this change plays the cue.
  update(
    events: readonly CatalogueEvent[],
    health: readonly CatalogueSourceHealth[],
    enabled: readonly string[],
    scene?: CatalogueCueScene,
  ): boolean;
}

const signatureOf = (events: readonly CatalogueEvent[]) =>
  events.map((event) => `${event.id}|${event.occurredAt}|${event.status}|${event.magnitude}|${event.depthKm}`).join("\n");

export function createCatalogueCueTracker(): CatalogueCueTracker {
  let previous: string | null = null;
  let previousScene: CatalogueCueScene = LIVE_SCENE;
  let enabledKey = "";
  let delivered = new Set<string>();
  return {
    update(events, health, enabled, scene = LIVE_SCENE) {
      const key = [...enabled].sort().join(",");
      if (key !== enabledKey) {
        enabledKey = key;
        delivered = new Set();
      }
      const everyDelivered = enabled.every((id) => delivered.has(id));
      for (const entry of health) if (entry.checkedAt !== null || entry.count > 0) delivered.add(entry.source);
      const signature = signatureOf(events);
      const quietScene = scene.replay || previousScene.replay || scene.wenchuan || previousScene.wenchuanHistory;
      const play = previous !== null && signature !== previous && everyDelivered && !quietScene;
      previous = signature;
      previousScene = scene;
      return play;
    },
  };
}
