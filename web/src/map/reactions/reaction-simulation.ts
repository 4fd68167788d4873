// The reaction test started from the settings: the 16 K-NET stations nearest
// a centre read a synthetic shake for 30 s of simulated time, so the whole
// chain (detection, cells, card, pulses, sounds) can be tried without an
// earthquake.
import { translateText } from "../../i18n/text-tables";
import { EMPTY_STATION_VALUES, type StationFeature } from "../station-lists";
import type { ReactionLevel } from "./reaction-levels";

const SIMULATION_CENTRE: [number, number] = [136.8, 34.8];
const SIMULATION_STATIONS = 16;
export const SIMULATION_LENGTH_MS = 30_000;
const QUIET = -0.8;
const PEAK: Readonly<Record<ReactionLevel, number>> = { weak: 0.8, detected: 2.6, strong: 5.3 };
const GROUP_STEP: Readonly<Record<ReactionLevel, number>> = { weak: 0.08, detected: 0.12, strong: 0.12 };
const SHAKE_ENDS_MS = 22_000;

// Station i (group g = floor(i / 4)) reads quiet before 8 s + g s, then the
// level's peak less a step per group until 22 s, then quiet again.
export function simulatedIntensity(level: ReactionLevel, index: number, elapsedMs: number): number {
  const group = Math.floor(index / 4);
  if (elapsedMs < (8 + group) * 1000 || elapsedMs >= SHAKE_ENDS_MS) return QUIET;
  return Math.round((PEAK[level] - group * GROUP_STEP[level]) * 100) / 100;
}

function squaredDistance([lon, lat]: [number, number], [cLon, cLat]: [number, number]): number {
  const dx = (lon - cLon) * Math.cos((cLat * Math.PI) / 180);
  return dx * dx + (lat - cLat) ** 2;
}

// The K-NET stations nearest the centre, nearest first.
export function simulationStations(stations: readonly StationFeature[], centre: [number, number] = SIMULATION_CENTRE): StationFeature[] {
  return stations
    .filter((station) => station.properties.stationNetwork === "k_NET")
    .map((station) => ({ station, distance: squaredDistance(station.geometry.coordinates as [number, number], centre) }))
    .sort((a, b) => a.distance - b.distance || (a.station.id < b.station.id ? -1 : 1))
    .slice(0, SIMULATION_STATIONS)
    .map(({ station }) => station);
}

interface SimulatedReading {
  id: string;
  longitude: number;
  latitude: number;
  intensity: number;
  observedAt: number;
  title: string;
}

// The readings at `now` of a simulation started at `startedAt`; null once it is over.
export function simulationReadings(level: ReactionLevel, stations: readonly StationFeature[], startedAt: number, now: number): SimulatedReading[] | null {
  const elapsed = now - startedAt;
  if (elapsed < 0 || elapsed >= SIMULATION_LENGTH_MS) return null;
  return stations.map((station, index) => ({
    id: station.id,
    longitude: station.geometry.coordinates[0]!,
    latitude: station.geometry.coordinates[1]!,
    intensity: simulatedIntensity(level, index, elapsed),
    observedAt: now,
    title: `${station.properties.title ?? station.id}${translateText("reactions.simulatedSuffix")}`,
  }));
}

// The readings as station features of the map: test features of their K-NET
// stations, titled as simulated, dated at the reading and marked as data of
// the simulation (display fields are the caller's, for its colour mode).
export function simulatedStationFeatures(readings: readonly SimulatedReading[], stations: readonly StationFeature[]): StationFeature[] {
  const byId = new Map(stations.map((station) => [station.id, station]));
  return readings.map((reading) => {
    const value = reading.intensity.toFixed(1);
    return {
      type: "Feature",
      id: reading.id,
      geometry: { type: "Point", coordinates: [reading.longitude, reading.latitude] },
      properties: {
        ...EMPTY_STATION_VALUES,
        ...byId.get(reading.id)?.properties,
        id: reading.id,
        title: reading.title,
        summary: translateText("reactions.simulatedSummary"),
        sourceName: translateText("reactions.simulatedSource"),
        stationNetwork: "k_NET",
        status: "test",
        isTest: true,
        customData: true,
        updatedAt: new Date(reading.observedAt).toISOString(),
        measurementTimeVerified: true,
        surfaceIntensity: value,
        intensity: value,
        instrumentalIntensity: reading.intensity,
        hasData: true,
      },
    };
  });
}
