// The main window's one live recorder: made on first use, kept for the run,
// fed by the Wolfx EEW feed and the observation map, and counted in the
// diagnostics export.

import { setReplayRetentionProvider } from "@/diagnostics/diagnostics";
import { setEewHistoryRecorder } from "@/eew/eew-history-recorder";
import { setStationHistoryRecorder } from "@/map/observation/station-history-recorder";
import { networkNow } from "@/platform/network-clock";
import { LiveReplayRecorder } from "./live-recorder";

let recorder: LiveReplayRecorder | null = null;

export function liveReplayRecorder(): LiveReplayRecorder {
  recorder ??= new LiveReplayRecorder({ now: networkNow });
  return recorder;
}

export function installLiveReplayRecorder(): void {
  setEewHistoryRecorder((warning) => liveReplayRecorder().recordWarning(warning));
  setStationHistoryRecorder((features, now) => liveReplayRecorder().recordStations(features, now));
  setReplayRetentionProvider(() => recorder?.diagnostics() ?? null);
}
