// Which station sources the observation map follows, and the one hub
// subscription that carries them on the desktop. The subscription is made
// again only when its key (the enabled list and the NIED source) changes.

import { openMapFeedConsumer, type MapFeedCallback } from "@/platform/map-feed-client";
import type { MapFeedSource, NiedStationSample, SnetStationSample } from "@/platform/contracts";
import type { NiedStationSource, UiPreferences } from "@/preferences/ui-preferences-record";
import { stationMapPreference, type StationMapKey, type StationMapKeys } from "../station-map-keys";
import type { StationFeature } from "../station-lists";

export type StationSource = "nied" | "trem" | "palert" | "snet" | "kma";
const STATION_SOURCES: readonly StationSource[] = ["nied", "trem", "palert", "snet", "kma"];

interface StationSourceSettings {
  stationConnectionsEnabled: boolean;
  showObservationStations: boolean;
  // Unset switches follow the NIED switch.
  showTremData?: boolean | null;
  showPalertData?: boolean | null;
  showSnetData: boolean;
  showKmaPewsData: boolean;
}

// The switches as the given map reads them from the preferences.
export function stationSourceSettings(preferences: UiPreferences, keys: StationMapKeys = "observation"): StationSourceSettings {
  const read = <Key extends StationMapKey>(key: Key) => stationMapPreference(preferences, keys, key);
  return {
    stationConnectionsEnabled: preferences.stationConnectionsEnabled,
    showObservationStations: read("showObservationStations"),
    showSnetData: read("showSnetData"),
    showKmaPewsData: read("showKmaPewsData"),
    showTremData: read("showTremData"),
    showPalertData: read("showPalertData"),
  };
}

export function enabledStationSources(settings: StationSourceSettings): StationSource[] {
  if (!settings.stationConnectionsEnabled) return [];
  const nied = settings.showObservationStations;
  const on: Record<StationSource, boolean> = {
    nied,
    trem: settings.showTremData ?? nied,
    palert: settings.showPalertData ?? nied,
    snet: settings.showSnetData,
    kma: settings.showKmaPewsData,
  };
  return STATION_SOURCES.filter((source) => on[source]);
}

// The hub's sources: NIED is read by the page while Yahoo is in use; the
// catalogue and the warnings always come along.
export function hubSources(enabled: readonly StationSource[], niedSource: NiedStationSource): MapFeedSource[] {
  const stations = enabled.filter((source) => !(source === "nied" && niedSource === "yahoo"));
  return [...stations, "catalogue", "eew"];
}

export const hubKey = (enabled: readonly StationSource[], niedSource: NiedStationSource): string => `${enabled.join(",")}|${niedSource}`;

export const hubNiedSource = (choice: NiedStationSource): "auto" | "kmoni" | "lmoni" => (choice === "yahoo" ? "auto" : choice);

// Every K-NET and KiK-net station with a pixel, as the hub samples them.
export function niedStationSamples(features: readonly StationFeature[]): NiedStationSample[] {
  const samples: NiedStationSample[] = [];
  for (const { properties } of features) {
    const { sampleX, sampleY, stationNetwork } = properties;
    if (typeof sampleX !== "number" || typeof sampleY !== "number" || !stationNetwork) continue;
    samples.push({ id: properties.id, network: stationNetwork, sampleX, sampleY });
  }
  return samples;
}

interface StationFeedOptions {
  apiBaseUrl: string;
  niedSource: NiedStationSource;
  niedStations: NiedStationSample[];
  snetStations: SnetStationSample[];
}

// Follows the hub for the given sources; `update` re-subscribes only when
// the key changed. Answers the stop function.
export function subscribeStationFeeds(onEnvelope: MapFeedCallback) {
  let key: string | null = null;
  let close: (() => void) | null = null;
  const stop = () => {
    close?.();
    close = null;
    key = null;
  };
  return {
    update(enabled: readonly StationSource[], options: StationFeedOptions): void {
      const next = hubKey(enabled, options.niedSource);
      if (next === key) return;
      stop();
      key = next;
      close = openMapFeedConsumer(hubSources(enabled, options.niedSource), onEnvelope, {
        apiBaseUrl: options.apiBaseUrl,
        niedSource: hubNiedSource(options.niedSource),
        niedPgaEnabled: true,
        niedStations: options.niedStations,
        snetStations: options.snetStations,
      });
    },
    get key() {
      return key;
    },
    stop,
  };
}
