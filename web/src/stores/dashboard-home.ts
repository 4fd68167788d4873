// The home page's part of the dashboard store: one shared load of the
// weather and the ocean notices, the earthquake list from the merged
// catalogue, and the own station as the sensor card shows it.

import { computed, ref, shallowRef } from "vue";
import { translateText } from "@/i18n/text-tables";
import type { HazardNotice } from "@/weather/weather-records";
import type { WeatherSection } from "@/weather/weather-records";
import { networkNow } from "@/platform/network-clock";
import { createSectionMonitor, type SectionFeed } from "@/platform/feed-section";
import {
  catalogueSection,
  dashboardProviders,
  unavailableHomeSection,
  type CatalogueConnection,
  type CatalogueUpdate,
  type EarthquakeSection,
  type HomeEarthquake,
  type NoticeSection,
} from "./dashboard-providers";
import type { HomeSensor } from "./dashboard-providers";
import type { useDashboardStation } from "./dashboard-station";
import type { useDashboardWeather } from "./dashboard-weather";
import { DASHBOARD_LOAD_FAILED } from "./dashboard-weather";
import { failureMessage } from "@/platform/transfer-failure";

interface HomeSensorSection {
  status: "ready" | "unavailable";
  attribution: string;
  sourceName: string;
}

type Weather = ReturnType<typeof useDashboardWeather>;
type Station = ReturnType<typeof useDashboardStation>;

// `mergedCatalogue` feeds the earthquake list unless a catalogue provider is set.
export function useDashboardHome(weather: Weather, station: Station, mergedCatalogue: SectionFeed<CatalogueUpdate> | null = null) {
  // The last catalogue update and when it came; the section is built from it on
  // demand, so its troubled-sources line follows the interface language.
  const lastCatalogueUpdate = shallowRef<{ update: CatalogueUpdate; fetchedAt: string } | null>(null);
  const earthquakes = computed<EarthquakeSection>(() => {
    const last = lastCatalogueUpdate.value;
    return last ? catalogueSection(last.update, last.fetchedAt) : unavailableHomeSection<HomeEarthquake[]>();
  });
  const earthquakeConnection = ref<CatalogueConnection>("idle");
  const oceanWarnings = shallowRef<NoticeSection>(unavailableHomeSection<HazardNotice[]>());
  const dashboardError = ref<string | null>(null);
  const loading = ref(false);
  let pending: Promise<void> | null = null;

  async function loadOceanNotices(): Promise<void> {
    const provider = dashboardProviders().oceanNotices;
    if (!provider) return;
    try {
      oceanWarnings.value = await provider();
    } catch (reason) {
      const failed = unavailableHomeSection<HazardNotice[]>(new Date(networkNow()).toISOString());
      const message = failureMessage(reason, DASHBOARD_LOAD_FAILED);
      oceanWarnings.value = { ...failed, error: { code: "UPSTREAM_UNAVAILABLE", message, retryable: true, traceId: "" } };
    }
  }

  // Concurrent calls share one load; the live EEW and earthquake sections are left alone.
  function load(): Promise<void> {
    if (pending) return pending;
    loading.value = true;
    pending = (async () => {
      try {
        await Promise.all([weather.loadWeather(), loadOceanNotices()]);
        // Without a notice provider the loaded snapshot's own ocean section stands.
        if (!dashboardProviders().oceanNotices) oceanWarnings.value = weather.snapshot.value.oceanWarnings;
        dashboardError.value = weather.weatherError.value;
      } catch (reason) {
        dashboardError.value = failureMessage(reason, DASHBOARD_LOAD_FAILED);
      } finally {
        loading.value = false;
        pending = null;
      }
    })();
    return pending;
  }

  const catalogueMonitor = createSectionMonitor({
    feed: (onUpdate) => {
      const feed = dashboardProviders().catalogue ?? mergedCatalogue;
      return feed ? feed(onUpdate) : () => {};
    },
    apply: (update: CatalogueUpdate) => {
      earthquakeConnection.value = update.connection;
      lastCatalogueUpdate.value = { update, fetchedAt: new Date(networkNow()).toISOString() };
    },
  });

  function startCatalogueMonitoring(): void {
    catalogueMonitor.start();
  }

  function stopCatalogueMonitoring(): void {
    catalogueMonitor.stop();
  }

  const sensor = computed<HomeSensor>(() => {
    const reading = station.stationReading.value;
    const target = station.selectedStation.value;
    const metadata = station.importedStationMetadata.value;
    const address = target ? `${target.ipAddress || target.hostName}:${target.seedlinkPort}` : null;
    return {
      id: address ? `anyshake-${address}` : "anyshake-unconfigured",
      name: metadata ? `AnyShake Explorer · ${metadata.stationCode}` : "AnyShake Explorer",
      location: target?.hostName || translateText("localService.noLanDevice"),
      state: reading?.connectionState ?? "offline",
      lastSeenAtMs: reading?.lastSeenAtMs ?? null,
      pgaGal: reading?.pgaGal ?? null,
      intensity: reading?.intensity ?? null,
      sampleRateHz: reading?.sampleRateHz ?? metadata?.sampleRateHz ?? null,
    };
  });

  const sensorSection = computed<HomeSensorSection>(() => {
    const metadata = station.importedStationMetadata.value;
    const rate = sensor.value.sampleRateHz;
    return {
      status: sensor.value.state === "online" ? "ready" : "unavailable",
      attribution:
        metadata && rate !== null ? `${metadata.sensorModel ?? "AnyShake Explorer"} · ${rate} Hz` : translateText("localService.stationImportSettings"),
      sourceName: metadata
        ? [metadata.networkCode, metadata.stationCode, metadata.locationCode].join(".")
        : translateText("localService.stationMissing"),
    };
  });

  // The weather sections as the weather card reads them.
  const weatherWarnings = computed<WeatherSection<HazardNotice[]>>(() => weather.snapshot.value.weatherWarnings);

  function disposeHome(): void {
    stopCatalogueMonitoring();
  }

  return {
    earthquakes,
    earthquakeConnection,
    oceanWarnings,
    weatherWarnings,
    dashboardError,
    loading,
    sensor,
    sensorSection,
    load,
    loadOceanNotices,
    startCatalogueMonitoring,
    stopCatalogueMonitoring,
    disposeHome,
  };
}
