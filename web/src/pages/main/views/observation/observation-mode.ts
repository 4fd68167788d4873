// The observation map's mode: live, the station-reaction test the settings
// started (a simulation), or a self-sensing replay (the Wenchuan scene plays
// as pseudo-live). Outside live the live stations are set aside, and the
// regional fill and the time status follow the mode.
import { translateText } from "@/i18n/text-tables";
import { pageModeOf, type PageMode } from "@/pages/main/views/earthquake/quake-page-model";
import type { StationSource } from "@/seismic/hypocentre/records";
import { stationKey, type StationEntry } from "@/seismic/hypocentre/station-table";
import { HISTORICAL_STATION_NETWORK } from "../../../../map/intensity-areas/area-readings";
import type { StationFeature } from "../../../../map/station-lists";

const WENCHUAN_SCENARIO = "wenchuan-2008";

interface SelfSensingReplay {
  enabled: boolean;
  scenario: string;
}

// A self-sensing replay outranks the simulation, which outranks the Wenchuan scene.
export function observationModeOf(replay: SelfSensingReplay, simulation: boolean): PageMode {
  const wenchuan = replay.enabled && replay.scenario === WENCHUAN_SCENARIO;
  return pageModeOf({ replay: false, hypReplay: replay.enabled && !wenchuan, simulation, wenchuan });
}

// The map's network tag of each self-sensing station source.
const NETWORK_OF_SOURCE: Readonly<Record<StationSource, string>> = {
  nied: "k_NET",
  kma: "KMA_PEWS",
  trem: "TREM",
  palert: "PALERT",
  snet: "S_net",
  wolfx: "WOLFX_SEIS_NET",
  "local-waveform": "OWN",
  "historical-strong-motion": HISTORICAL_STATION_NETWORK,
};

// A replay's stations as station features: those with a fresh reading, dated at it.
function replayStationFeatures(entries: readonly StationEntry[]): StationFeature[] {
  return entries.flatMap((entry): StationFeature[] => {
    const { station, intensity, observedAt } = entry;
    if (entry.status !== "fresh" || observedAt === null || intensity === null || !Number.isFinite(intensity)) return [];
    const id = stationKey(station);
    return [
      {
        type: "Feature",
        id,
        geometry: { type: "Point", coordinates: [station.longitude, station.latitude] },
        properties: {
          id,
          title: station.label,
          stationNetwork: NETWORK_OF_SOURCE[station.source],
          updatedAt: observedAt,
          instrumentalIntensity: intensity,
          ...(entry.pgaGal !== null && Number.isFinite(entry.pgaGal) ? { pgaGal: entry.pgaGal } : {}),
          hasData: true,
        },
      },
    ];
  });
}

export interface ModeStationSets {
  // The simulated stations with their current readings.
  simulated: readonly StationFeature[];
  // The self-sensing replay's station table.
  replay: readonly StationEntry[];
  // The live stations the map shows.
  live: () => readonly StationFeature[];
}

// What the regional fill reads in the mode.
export function modeFillStations(mode: PageMode, sets: ModeStationSets): readonly StationFeature[] {
  if (mode.kind === "live") return sets.live();
  if (mode.kind === "map-simulation") return sets.simulated;
  return replayStationFeatures(sets.replay);
}

// The time status's details outside live, in order.
export function modeStatusDetails(mode: PageMode): string[] {
  switch (mode.kind) {
    case "map-simulation":
      return [translateText("quakePage.simulationHelp")];
    case "hyp-replay":
      return [translateText("quakePage.simulationHelp"), translateText("quakePage.hypReplayNote")];
    case "wenchuan":
      return [translateText("mapPage.wenchuanNote")];
    default:
      return [];
  }
}
