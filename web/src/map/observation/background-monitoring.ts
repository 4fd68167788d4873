// Whether the observation map keeps its station feeds and reaction detection
// running while the desktop window is hidden: only when a reaction alert
// could bring the window forward.
import type { StationReactionAlerts } from "@/preferences/station-reaction-alerts";

export interface BackgroundMonitoringInput {
  mapReady: boolean;
  live: boolean;
  detectionEnabled: boolean;
  paused: boolean;
  alerts: StationReactionAlerts;
  hasLocation: boolean;
}

// Whether some reaction band is set to bring the window forward (a local-only
// band only once the user's location is known).
export function reactionOpensWindow(alerts: StationReactionAlerts, hasLocation: boolean): boolean {
  return Object.values(alerts.bands).some((band) => band.openWindow && (!band.localOnly || hasLocation));
}

export function keepsMonitoringInBackground(input: BackgroundMonitoringInput): boolean {
  if (!input.mapReady || !input.live || !input.detectionEnabled || input.paused) return false;
  return reactionOpensWindow(input.alerts, input.hasLocation);
}
