// The self-sensing state of the main window, readable before the runtime
// itself is loaded: the engine's latest events and station tables per mode,
// the diagnostics, and the listener list through which the reports layer
// receives every frame's events.
import { reactive, shallowRef } from "vue";
import type { HypEvent, HypMode } from "@/seismic/hypocentre/records";
import type { StationEntry } from "@/seismic/hypocentre/station-table";
import type { WenchuanScene } from "@/replay/qwr-wenchuan";

type GlobalStatus = "stopped" | "connecting" | "streaming" | "stale" | "interrupted";

interface HypDiagnostics {
  running: boolean;
  globalStatus: GlobalStatus;
  // The last engine or worker problem, "" when none.
  issue: string;
}

export interface EngineEventsContext {
  // The corrected clock at the frame (or at the re-publication).
  now: number;
  // The mode's lists were emptied (stop, seek, new generation): reports of
  // this mode start over.
  reset: boolean;
  // Whether the reports may sound; during archive playback only for events
  // after `audioAfter` (the archive's start).
  audio: boolean;
  audioAfter: number | null;
}

// The reports layer's seam: called with each mode's events after official
// matching, every frame and once a second for live, and with an empty list
// and `reset` when the mode's engine starts over.
type EngineEventsListener = (mode: HypMode, events: readonly HypEvent[], context: EngineEventsContext) => void;

export const hypState = {
  liveEvents: shallowRef<readonly HypEvent[]>([]),
  replayEvents: shallowRef<readonly HypEvent[]>([]),
  liveStations: shallowRef<readonly StationEntry[]>([]),
  replayStations: shallowRef<readonly StationEntry[]>([]),
  diagnostics: reactive<HypDiagnostics>({ running: false, globalStatus: "stopped", issue: "" }),
  replay: reactive({
    scenario: "" as "" | "wenchuan-2008",
    // The replay's render time (scene time, Unix ms), null when none plays.
    time: null as number | null,
    enabled: false,
    playing: false,
    paused: false,
    archiveEnabled: false,
  }),
  wenchuanScene: shallowRef<WenchuanScene | null>(null),
};

export function useHypEarthquake() {
  return hypState;
}

const listeners = new Set<EngineEventsListener>();

// Subscribes to the engine's events; answers the unsubscribe.
export function onEngineEvents(listener: EngineEventsListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function publishEngineEvents(mode: HypMode, events: readonly HypEvent[], context: EngineEventsContext): void {
  for (const listener of [...listeners]) {
    try {
      listener(mode, events, context);
    } catch (error) {
      console.error("Self-sensing report listener failed", error);
    }
  }
}

// The seam as an object, for a reports layer that takes "any source with
// `onEngineEvents(listener)`".
export const hypEngineEvents = { onEngineEvents };
