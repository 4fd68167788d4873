// The ocean-hazard and weather-hazard preferences: two records in local
// storage, each read once when its store is made, written whole on every
// update and read again when another window changes it ("storage" event).
// A stored value outside its choices falls back to the default.

import { defineStore } from "pinia";
import { ref, type Ref } from "vue";
import type { MapCamera } from "@/map/map-configuration";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";

const OCEAN_OPACITIES = [0.18, 0.24, 0.32, 0.42] as const;
const REFRESH_SECONDS = [60, 180, 300, 600] as const;
const RADAR_OPACITIES = [0.6, 0.72, 0.82, 1] as const;
const RANKING_LIMITS = [5, 10] as const;

interface OceanHazardPreferences {
  alertOpacity: number;
  showTsunami: boolean;
  showStormSurge: boolean;
  showHighWaves: boolean;
  showCoastalFlood: boolean;
  showMonitoringRegions: boolean;
  showCoverageStatus: boolean;
  mapDefaultView: MapCamera | null;
}

interface WeatherHazardPreferences {
  refreshSeconds: number;
  radarOpacity: number;
  smoothRadar: boolean;
  showSnowColors: boolean;
  showRainRanking: boolean;
  rainRankingLimit: number;
}

function defaultOceanPreferences(): OceanHazardPreferences {
  return {
    alertOpacity: 0.24,
    showTsunami: true,
    showStormSurge: true,
    showHighWaves: true,
    showCoastalFlood: true,
    showMonitoringRegions: true,
    showCoverageStatus: true,
    mapDefaultView: null,
  };
}

function defaultWeatherHazardPreferences(): WeatherHazardPreferences {
  return { refreshSeconds: 300, radarOpacity: 0.82, smoothRadar: true, showSnowColors: true, showRainRanking: true, rainRankingLimit: 10 };
}

function choice<T>(value: unknown, choices: readonly T[], fallback: T): T {
  return choices.includes(value as T) ? (value as T) : fallback;
}

function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

function camera(value: unknown): MapCamera | null {
  if (!value || typeof value !== "object") return null;
  const { center, zoom, bearing, pitch } = value as Record<string, unknown>;
  const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);
  if (!Array.isArray(center) || center.length !== 2 || !center.every(finite)) return null;
  if (!finite(zoom) || !finite(bearing) || !finite(pitch)) return null;
  const [longitude, latitude] = center as [number, number];
  if (Math.abs(longitude) > 180 || Math.abs(latitude) > 90 || zoom < 0 || zoom > 22) return null;
  return { center: [longitude, latitude], zoom, bearing, pitch };
}

function readOceanPreferences(value: unknown): OceanHazardPreferences {
  const d = defaultOceanPreferences();
  const r = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    alertOpacity: choice(r.alertOpacity, OCEAN_OPACITIES, 0.24),
    showTsunami: flag(r.showTsunami, d.showTsunami),
    showStormSurge: flag(r.showStormSurge, d.showStormSurge),
    showHighWaves: flag(r.showHighWaves, d.showHighWaves),
    showCoastalFlood: flag(r.showCoastalFlood, d.showCoastalFlood),
    showMonitoringRegions: flag(r.showMonitoringRegions, d.showMonitoringRegions),
    showCoverageStatus: flag(r.showCoverageStatus, d.showCoverageStatus),
    mapDefaultView: camera(r.mapDefaultView),
  };
}

function readWeatherHazardPreferences(value: unknown): WeatherHazardPreferences {
  const d = defaultWeatherHazardPreferences();
  const r = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    refreshSeconds: choice(r.refreshSeconds, REFRESH_SECONDS, 300),
    radarOpacity: choice(r.radarOpacity, RADAR_OPACITIES, 0.82),
    smoothRadar: flag(r.smoothRadar, d.smoothRadar),
    showSnowColors: flag(r.showSnowColors, d.showSnowColors),
    showRainRanking: flag(r.showRainRanking, d.showRainRanking),
    rainRankingLimit: choice(r.rainRankingLimit, RANKING_LIMITS, 10),
  };
}

const MAX_STORED_CHARS = 64 * 1024;

function load(key: string): unknown {
  try {
    const text = globalThis.localStorage?.getItem(key);
    return text && text.length <= MAX_STORED_CHARS ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

function storedRecordStore<T extends object>(key: string, read: (value: unknown) => T) {
  return () => {
    const preferences = ref(read(load(key))) as Ref<T>;
    function update(patch: Partial<T>): void {
      const next = read({ ...preferences.value, ...patch });
      preferences.value = next;
      try {
        globalThis.localStorage?.setItem(key, JSON.stringify(next));
      } catch {
        // A full or refused storage keeps the change for this page only.
      }
    }
    if (typeof window !== "undefined") {
      window.addEventListener("storage", (event) => {
        if (event.key === key || event.key === null) preferences.value = read(load(key));
      });
    }
    return { preferences, update };
  };
}

export const useOceanHazardPreferences = defineStore(
  "ocean-hazard-preferences",
  storedRecordStore(LOCAL_STORAGE.oceanHazardPreferences, readOceanPreferences),
);

export const useWeatherHazardPreferences = defineStore(
  "weather-hazard-preferences",
  storedRecordStore(LOCAL_STORAGE.weatherHazardPreferences, readWeatherHazardPreferences),
);
