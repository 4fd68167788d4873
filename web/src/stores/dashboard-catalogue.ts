// The dashboard store's earthquake catalogue: the loader's reports and health,
// the merged events, the section `earthquakes` and the "new report" indicator.
// Used inside `useDashboardStore`; started and stopped with the EEW monitor.

import { computed, ref, shallowRef, watch } from "vue";
import { startCatalogueLoader, type CatalogueLoaderOptions, type CatalogueSourceHealth } from "@/catalogue/catalogue-loader";
import { mergeCatalogueReports, reorderCatalogueEvents, type CatalogueEvent } from "@/catalogue/catalogue-merge";
import { mergeDmdataReports } from "@/catalogue/catalogue-dmdata";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import {
  catalogueConnectionState,
  earthquakeCatalogueToSection,
  withUnavailableSources,
  type CatalogueConnectionState,
  type CatalogueSection,
} from "@/catalogue/catalogue-section";
import { earthquakeCatalogueSources } from "@/catalogue/catalogue-sources";
import { checkJmaVeryShallow } from "@/catalogue/catalogue-very-shallow";
import { defaultWolfxFeed } from "@/catalogue/catalogue-wolfx";
import { dmdataCatalogue, dmdataEarthquakeReportsConnected } from "@/dmdata/dmdata-store";
import { translateText } from "@/i18n/text-tables";
import { isDesktopApp } from "@/platform/bridge";
import { networkNow } from "@/platform/network-clock";
import { useAttentionStore } from "./attention";
import { unavailableSection } from "@/platform/feed-section";
import { useEarthquakePreferencesStore } from "./earthquake-preferences";

// Hooks the tests replace: the loader's request and Wolfx feed.
let loaderHooks: Partial<Pick<CatalogueLoaderOptions, "request" | "wolfxFeed" | "refreshMs" | "checkVeryShallow">> = {};
export function setCatalogueLoaderHooks(hooks: typeof loaderHooks): void {
  loaderHooks = hooks;
}

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonical);
  if (typeof value !== "object" || value === null) return value;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) {
    if (key === "receivedAt" || key === "processedAt") continue;
    out[key] = canonical((value as Record<string, unknown>)[key]);
  }
  return out;
}

// Whether a source that already had reports delivered a new or changed one.
export function hasNewCatalogueReports(
  previous: readonly CatalogueReport[],
  next: readonly CatalogueReport[],
  skipJma: boolean,
): boolean {
  const held = new Map<string, Map<string, string>>();
  for (const report of previous) {
    let bySource = held.get(report.source);
    if (!bySource) held.set(report.source, (bySource = new Map()));
    bySource.set(report.id, JSON.stringify(canonical(report)));
  }
  return next.some((report) => {
    if (skipJma && report.source === "jma") return false;
    const bySource = held.get(report.source);
    if (!bySource || bySource.size === 0) return false;
    return bySource.get(report.id) !== JSON.stringify(canonical(report));
  });
}

// The agencies of the manifest are read through the desktop's observation
// bridge, which checks each address; Web Preview has no such bridge and its
// page policy admits none of their hosts, so there only the sources the page
// reaches itself run.
function reachableSources(enabled: readonly string[]): string[] {
  if (isDesktopApp()) return [...enabled];
  const manifest = new Set(earthquakeCatalogueSources.filter((source) => source.route === "manifest").map((source) => source.id));
  return enabled.filter((id) => !manifest.has(id));
}

export function useDashboardCatalogue() {
  const preferences = useEarthquakePreferencesStore();
  const earthquakeCatalogueReports = shallowRef<CatalogueReport[]>([]);
  const earthquakeCatalogueEvents = shallowRef<CatalogueEvent[]>([]);
  const earthquakeSourceHealth = shallowRef<CatalogueSourceHealth[]>([]);
  const earthquakeCatalogueConnectionState = ref<CatalogueConnectionState>("idle");
  const earthquakes = shallowRef<CatalogueSection>(unavailableSection());
  let stopLoader: (() => void) | null = null;

  const dmdataEntries = computed(() => (dmdataEarthquakeReportsConnected.value ? dmdataCatalogue.value : []));

  function rebuildSection(): void {
    const section = earthquakeCatalogueToSection(earthquakeCatalogueEvents.value, preferences.catalogue.minimumMagnitude, networkNow());
    earthquakes.value = withUnavailableSources(section, earthquakeSourceHealth.value);
  }

  function remerge(): void {
    const reports = mergeDmdataReports(earthquakeCatalogueReports.value, dmdataEntries.value);
    earthquakeCatalogueEvents.value = mergeCatalogueReports(reports, earthquakeCatalogueEvents.value, preferences.catalogue.sourcePriority);
    rebuildSection();
  }

  function onReports(reports: CatalogueReport[]): void {
    if (hasNewCatalogueReports(earthquakeCatalogueReports.value, reports, dmdataEarthquakeReportsConnected.value)) {
      useAttentionStore().raise("earthquake", "notice", translateText("catalogue.newReports"));
    }
    earthquakeCatalogueReports.value = reports;
    remerge();
  }

  function onHealth(health: CatalogueSourceHealth[]): void {
    earthquakeSourceHealth.value = health;
    earthquakeCatalogueConnectionState.value = catalogueConnectionState(health);
    rebuildSection();
  }

  function startCatalogue(): void {
    stopLoader?.();
    stopLoader = null;
    earthquakeCatalogueConnectionState.value = earthquakeCatalogueEvents.value.length > 0 ? "reconnecting" : "connecting";
    stopLoader = startCatalogueLoader({
      sources: reachableSources(preferences.catalogue.enabledSources),
      initialEvents: earthquakeCatalogueReports.value,
      onEvents: onReports,
      onHealth,
      wolfxFeed: defaultWolfxFeed(),
      checkVeryShallow: checkJmaVeryShallow,
      ...loaderHooks,
    });
  }

  function stopCatalogue(): void {
    stopLoader?.();
    stopLoader = null;
    earthquakeCatalogueConnectionState.value = "idle";
  }

  watch(
    () => preferences.catalogue.sourcePriority.join(","),
    () => {
      earthquakeCatalogueEvents.value = reorderCatalogueEvents(earthquakeCatalogueEvents.value, preferences.catalogue.sourcePriority);
      rebuildSection();
    },
  );
  watch(
    () => preferences.catalogue.enabledSources.join(","),
    () => {
      if (!stopLoader) return;
      const enabled = new Set(preferences.catalogue.enabledSources);
      earthquakeCatalogueReports.value = earthquakeCatalogueReports.value.filter((report) => enabled.has(report.source));
      remerge();
      startCatalogue();
    },
  );
  watch(() => preferences.catalogue.minimumMagnitude, rebuildSection);
  watch(dmdataEntries, () => {
    if (earthquakeCatalogueReports.value.length > 0 || dmdataEntries.value.length > 0) remerge();
  });

  return {
    earthquakeCatalogueReports,
    earthquakeCatalogueEvents,
    earthquakeSourceHealth,
    earthquakeCatalogueConnectionState,
    earthquakes,
    startCatalogue,
    stopCatalogue,
  };
}
