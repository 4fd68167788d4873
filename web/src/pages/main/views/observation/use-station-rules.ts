// What a station map shows of its layers and of the user's place: the layer
// rules follow the map's own switches, the colour mode, the icon and no-data
// options and the replay state; the user location and the own station follow
// the placement and the live reading. Both are applied when the map is handed
// over, on every change, and again after a style reload.

import { computed, watch, type ComputedRef, type ShallowRef } from "vue";
import type { GeoJSONSource } from "mapbox-gl";
import { ownStationPlacement, useUiPreferences } from "@/preferences/ui-preferences";
import { useDashboardStore } from "@/stores/dashboard";
import type { MapLease } from "../../../../map/mapbox-basemap";
import { enabledStationSources, stationSourceSettings } from "../../../../map/station-feeds/feed-sources";
import { USER_LOCATION_SOURCE_ID } from "../../../../map/station-layers";
import { stationMapPreference, type StationMapKey, type StationMapKeys } from "../../../../map/station-map-keys";
import { updateGeoJsonIfChanged } from "../../../../map/station-source";
import { applyStationVisibility, userLocationFeatures, type StationVisibilityState } from "../../../../map/station-visibility";
import { ownStationQuarantineId } from "../../../../map/observation/station-quarantine";

interface StationRulesOptions {
  lease: ShallowRef<MapLease | null>;
  keys: StationMapKeys;
  // A replay or simulation draws its own stations.
  replayActive: () => boolean;
  // The station-reaction test's stations show even with their network switched off.
  simulationActive?: () => boolean;
  // The stations the detection keeps off the map.
  quarantined: () => ReadonlySet<string>;
  // Whether the user location and own station are drawn in the foundation layers (default true).
  userLocation?: boolean;
}

interface StationRules {
  // Station ids the user hid, the own station's bound Wolfx station among them.
  hiddenStations: ComputedRef<readonly string[]>;
  // Applies the rules and places the user again (after another layer changed what shows, a replay's hiding).
  apply(): void;
}

export function useStationRules(options: StationRulesOptions): StationRules {
  const { preferences } = useUiPreferences();
  const dashboard = useDashboardStore();
  const placement = computed(() => ownStationPlacement(preferences, dashboard.importedStationMetadata));

  const visibility = computed<StationVisibilityState>(() => {
    const read = <Key extends StationMapKey>(key: Key) => stationMapPreference(preferences, options.keys, key);
    const sources = new Set(enabledStationSources(stationSourceSettings(preferences, options.keys)));
    return {
      nied: sources.has("nied"),
      global: preferences.showGlobalStations && preferences.stationConnectionsEnabled,
      trem: sources.has("trem"),
      palert: sources.has("palert"),
      snet: sources.has("snet"),
      kmaPews: sources.has("kma"),
      replayActive: options.replayActive(),
      simulationActive: options.simulationActive?.() ?? false,
      iconsEnabled: read("showStationIntensityIcons"),
      showZeroIcons: read("showStationIntensityZero"),
      colorMode: preferences.stationColorMode ?? "intensity",
      showWithoutData: read("showObservationStationsWithoutData"),
    };
  });

  const userLocation = computed(() => {
    const station = dashboard.importedStationMetadata;
    const reading = dashboard.stationReading;
    const located = station && station.longitude !== null && station.latitude !== null ? station : null;
    const where = placement.value.effectiveUserLocation;
    return userLocationFeatures({
      location: where ? [where.longitude, where.latitude] : null,
      ownStation: located ? { coordinates: [located.longitude!, located.latitude!], mergedWithUserLocation: placement.value.merged } : null,
      reading: reading
        ? {
            online: reading.connectionState === "online" && !dashboard.stationConnectionIssue,
            intensity: typeof reading.intensity === "number" ? reading.intensity : null,
            pgaGal: typeof reading.pgaGal === "number" ? reading.pgaGal : null,
            displayName: preferences.stationDisplayName || station?.stationCode || null,
            quarantined: station ? options.quarantined().has(ownStationQuarantineId(station.networkCode, station.stationCode)) : false,
          }
        : null,
      replayActive: options.replayActive(),
      colorMode: preferences.stationColorMode ?? "intensity",
      showWithoutData: stationMapPreference(preferences, options.keys, "showObservationStationsWithoutData"),
    });
  });

  const applyRules = () => {
    const map = options.lease.value?.map;
    if (map) applyStationVisibility(map, visibility.value);
  };
  const placeUser = () => {
    if (options.userLocation === false) return;
    const source = options.lease.value?.map.getSource(USER_LOCATION_SOURCE_ID) as GeoJSONSource | undefined;
    if (source) updateGeoJsonIfChanged(source, userLocation.value);
  };
  const applyAll = () => {
    applyRules();
    placeUser();
  };

  watch(
    options.lease,
    (lease) => {
      if (!lease) return;
      applyAll();
      // The base map adds the foundation layers again first; then the rules.
      lease.map.on("style.load", applyAll);
    },
    { immediate: true },
  );
  watch(visibility, applyRules);
  watch(userLocation, placeUser);
  return { hiddenStations: computed(() => placement.value.hiddenWolfxIds), apply: applyAll };
}
