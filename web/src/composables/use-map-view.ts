// A view's lease on the shared observation map: acquired when the view is
// mounted, aborted if it unmounts first, released when it unmounts. Every map
// page starts from this instead of handling the lease itself.
//
// Contract:
// - `container` is the element the map draws into (bind it with `ref`).
// - `status` holds the one line the view shows instead of a map: the
//   configuration's error (no public token, a secret token), the WebGL 2 text
//   when the browser cannot draw, or the failure's own message; null while the
//   map is coming or shown.
// - `lease` is the map once it is there; `onReady` runs with it (not after an
//   unmount). An acquisition still in flight at unmount is released as soon as
//   it arrives; the map is never left leased by a view that is gone.
// - `worldviewLayerCount` follows the base style (for the view's data marks).
import { onBeforeUnmount, onMounted, ref, shallowRef, type Ref, type ShallowRef } from "vue";
import { translateText } from "@/i18n/text-tables";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { acquireObservationMap, type AcquireOptions, type MapLease } from "@/map/mapbox-basemap";
import { deviceMapProfile, getMapConfiguration, supportsWebGl2, type MapSettings } from "@/map/map-configuration";

export interface MapViewOptions {
  settings?: MapSettings;
  // Read once the preferences have loaded (a function when it depends on them).
  initialCamera?: AcquireOptions["initialCamera"] | (() => AcquireOptions["initialCamera"]);
  // A view that needs one projection whatever the map preference says.
  projectionMode?: AcquireOptions["projectionMode"];
  onReady?: (lease: MapLease) => void;
  onSourceErrors?: AcquireOptions["onSourceErrors"];
  onIconsError?: AcquireOptions["onIconsError"];
  iconsWhen?: AcquireOptions["iconsWhen"];
  // Tests and tools: what acquires and checks (the shared map and the browser by default).
  acquire?: (options: AcquireOptions) => Promise<MapLease>;
  webGl2?: () => boolean;
}

interface MapView {
  container: Ref<HTMLElement | null>;
  status: Ref<string | null>;
  lease: ShallowRef<MapLease | null>;
  worldviewLayerCount: Ref<number | null>;
}

export function useMapView(options: MapViewOptions = {}): MapView {
  const { preferences, initializeUiPreferences } = useUiPreferences();
  const container = ref<HTMLElement | null>(null);
  const status = ref<string | null>(null);
  const lease = shallowRef<MapLease | null>(null);
  const worldviewLayerCount = ref<number | null>(null);
  const abort = new AbortController();
  const acquire = options.acquire ?? acquireObservationMap;

  onMounted(async () => {
    // The projection and the camera come from the preferences: wait for them
    // (a store that cannot load leaves the defaults, which still draw a map).
    await initializeUiPreferences().catch(() => undefined);
    if (abort.signal.aborted) return;
    const config = getMapConfiguration(options.settings);
    if (config.configurationError) {
      status.value = config.configurationError;
      return;
    }
    if (!(options.webGl2 ?? supportsWebGl2)()) {
      status.value = translateText("mapPage.webglUnavailable");
      return;
    }
    const profile = deviceMapProfile(preferences.lowPerformanceMode);
    try {
      const acquired = await acquire({
        container: container.value!,
        runtimeConfig: config,
        workerCount: profile.workerCount,
        signal: abort.signal,
        projectionMode: options.projectionMode ?? preferences.mapProjection,
        initialCamera: typeof options.initialCamera === "function" ? options.initialCamera() : options.initialCamera,
        maxTileCacheSize: profile.maxTileCacheSize,
        lowPerformanceMode: preferences.lowPerformanceMode,
        onBasemapStyleApplied: (result) => (worldviewLayerCount.value = result.worldviewLayerCount),
        onSourceErrors: options.onSourceErrors,
        onIconsError: options.onIconsError,
        iconsWhen: options.iconsWhen,
      });
      if (abort.signal.aborted) return acquired.release();
      lease.value = acquired;
      worldviewLayerCount.value = acquired.styleResult.worldviewLayerCount;
      options.onReady?.(acquired);
    } catch (error) {
      if (abort.signal.aborted) return;
      status.value = error instanceof Error ? error.message : String(error);
    }
  });

  onBeforeUnmount(() => {
    abort.abort();
    lease.value?.release();
    lease.value = null;
  });

  return { container, status, lease, worldviewLayerCount };
}
