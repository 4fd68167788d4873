// The runtime as the main window runs it: the real worker and estimator, the
// corrected clock, the own station's commands and the feed hub. Loaded lazily
// when self-sensing first starts.
import { isDesktopApp } from "@/platform/bridge";
import { stopEewCues } from "@/eew/eew-cue-player";
import { openMapFeedConsumer } from "@/platform/map-feed-client";
import { computeSrevHyp, getStationMetadata, getStationReading } from "@/platform/native";
import { networkNow } from "@/platform/network-clock";
import { makerApiBaseUrl } from "@/platform/service-config";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { enabledStationSources } from "@/map/station-feeds/feed-sources";
import { loadNiedStationList } from "@/map/station-lists";
import { travelTimeTables } from "@/seismic/estimate/travel-time-loader";
import { startHypocentreWorker } from "@/workers/hypocentre-worker-client";
import type { LiveNetwork } from "./network-feeds";
import { HypRuntime } from "./runtime";

// The networks self-sensing follows: those the earthquake map shows, never S-net.
function liveNetworks(preferences: ReturnType<typeof useUiPreferences>["preferences"]): LiveNetwork[] {
  const sources = enabledStationSources({
    stationConnectionsEnabled: preferences.stationConnectionsEnabled,
    showObservationStations: preferences.showObservationStations,
    showTremData: preferences.showTremData,
    showPalertData: preferences.showPalertData,
    showKmaPewsData: preferences.showKmaPewsData,
    showSnetData: false,
  });
  return sources.filter((source): source is LiveNetwork => source !== "snet");
}

export function createMainRuntime(): HypRuntime {
  const { preferences } = useUiPreferences();
  return new HypRuntime({
    startWorker: (onReply, onError, onEstimate) =>
      startHypocentreWorker(
        onReply,
        async (input) => {
          try {
            const result = await computeSrevHyp(input);
            onEstimate(true);
            return result;
          } catch (error) {
            onEstimate(false);
            throw error;
          }
        },
        onError,
      ),
    now: networkNow,
    desktop: isDesktopApp(),
    smartSelection: () => preferences.smartStationSelectionEnabled !== false,
    stopSound: stopEewCues,
    archiveNetworks: () =>
      new Set(
        liveNetworks({ ...preferences, stationConnectionsEnabled: true }).filter((network) => network !== "nied" || preferences.showObservationStations),
      ),
    directPs: () => travelTimeTables()?.directPs ?? null,
    ownStation: isDesktopApp() ? { readStation: getStationReading, readMetadata: getStationMetadata } : undefined,
    networks: {
      open: openMapFeedConsumer,
      settings: () => ({ networks: liveNetworks(preferences), apiBaseUrl: makerApiBaseUrl(), niedSource: preferences.niedStationSource }),
      stations: async () => ({
        nied: loadNiedStationList((await import("../../data/nied-stations.json")).default),
        lists: { tremMetadata: null, tremBuiltIn: new Map(), palertBuiltIn: new Map() },
      }),
    },
  });
}
