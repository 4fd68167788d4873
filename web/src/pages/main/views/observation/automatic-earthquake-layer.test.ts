// The automatic engine's station layer in a map view, on a scripted map: a
// replay hides the view's station layers, the end of the replay restores what
// each showed and tells the view, and the view's own rules, applied again,
// keep a switch the user changed meanwhile.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { defineComponent, h, shallowRef } from "vue";
import type { MapLease } from "@/map/mapbox-basemap";
import { HYP_STATION_ICON_LAYER_ID, type AutomaticLayersMap } from "@/map/eew-layers/automatic-earthquake-layer";
import { useStationRules } from "@/pages/main/views/observation/use-station-rules";
import { FOUNDATION_LAYER_IDS } from "@/map/station-layers";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import { initializeUiPreferences, resetUiPreferencesMirror, setUiPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import type { StationEntry } from "@/seismic/hypocentre/station-table";
import { hypState } from "@/self-sensing/state";
import AutomaticEarthquakeLayer from "./AutomaticEarthquakeLayer.vue";

// A map that keeps each layer's visibility, the station source's last data and the camera's flights.
function scriptedMap() {
  const visibility = new Map<string, unknown>(FOUNDATION_LAYER_IDS.map((id) => [id, "visible"]));
  const data = new Map<string, unknown>();
  const flights: unknown[] = [];
  const source = (id: string) => ({ setData: (value: unknown) => data.set(id, value) });
  const map = {
    getLayer: (id: string) => (visibility.has(id) ? { id } : undefined),
    addLayer: (layer: { id: string; layout?: { visibility?: string } }) => visibility.set(layer.id, layer.layout?.visibility ?? "visible"),
    removeLayer: (id: string) => visibility.delete(id),
    getSource: (id: string) => (data.has(id) || id.startsWith("observation") ? source(id) : undefined),
    addSource: (id: string) => data.set(id, null),
    removeSource: (id: string) => data.delete(id),
    getLayoutProperty: (id: string, name: string) => (name === "visibility" ? visibility.get(id) : undefined),
    setLayoutProperty: (id: string, name: string, value: unknown) => name === "visibility" && visibility.set(id, value),
    setFilter: () => undefined,
    flyTo: (options: unknown) => flights.push(options),
    on: () => undefined,
    off: () => undefined,
  };
  return { map, visibility, data, flights };
}

const replayEntry = (id: string, longitude: number, intensity: number): StationEntry => ({
  station: { id, physicalId: id, label: `${id} · A`, source: "historical-strong-motion", latitude: 31, longitude, elevationM: 0 },
  mode: "replay",
  observedAt: 1,
  waveformAt: null,
  intensity,
  pgaGal: 40,
  status: "fresh",
  measurement: "instrument",
});

// The observation map's part in it: its station rules on the leased map, and the layer re-applying them.
function mountView(map: ReturnType<typeof scriptedMap>["map"]) {
  const restored: number[] = [];
  const { preferences } = useUiPreferences();
  const View = defineComponent(() => {
    const lease = shallowRef({ map } as unknown as MapLease);
    const rules = useStationRules({ lease, keys: "observation", replayActive: () => false, quarantined: () => new Set() });
    return () =>
      h(AutomaticEarthquakeLayer, {
        map: map as unknown as AutomaticLayersMap,
        surfaceMarkers: () => ({ setLngLat: () => undefined, remove: () => undefined }),
        showStationIntensityIcons: preferences.observationMapShowStationIntensityIcons,
        onRestoreStationLayers: () => {
          restored.push(1);
          rules.apply();
        },
      });
  });
  const view = mount(View, { global: { stubs: { AutomaticEewLayer: true, WenchuanReactionLayer: true } } });
  return { view, restored };
}

beforeEach(async () => {
  localStorage.clear();
  resetAppPreferencesCache();
  resetUiPreferencesMirror();
  setActivePinia(createPinia());
  installFakeBackend({ commands: { load_app_preferences: { value: { schemaVersion: 3, ui: {} } }, save_app_preferences: { value: null } } });
  await initializeUiPreferences();
});
afterEach(() => {
  Object.assign(hypState.replay, { enabled: false, scenario: "", time: null });
  hypState.replayStations.value = [];
  hypState.wenchuanScene.value = null;
  removeFakeBackend();
});

describe("the automatic engine's stations in a replay", () => {
  it("hides the view's station layers during the replay and restores them afterwards, with the rules applied again", async () => {
    const fake = scriptedMap();
    const { view, restored } = mountView(fake.map);
    await flushPromises();
    // Before the replay: the rules showed the land icons; the user's place was hidden.
    fake.visibility.set("observation-user-location", "none");
    expect(fake.visibility.get("observation-station-intensity-device")).toBe("visible");

    hypState.replayStations.value = [replayEntry("wenchuan:99", 103.9, 4.1), replayEntry("wenchuan:7", 104.6, 2.2)];
    hypState.replay.enabled = true;
    await flushPromises();
    const shown = [...fake.visibility].filter(([id, value]) => FOUNDATION_LAYER_IDS.includes(id as never) && value !== "none").map(([id]) => id);
    expect(shown).toEqual(["observation-grid-minor", "observation-grid-major", "observation-equator"]);
    const drawn = fake.data.get("quorvel-hyp-earthquake") as { features: { id: string; properties: { stationIcon?: string } }[] };
    expect(drawn.features.map((feature) => [feature.id, feature.properties.stationIcon])).toEqual([
      ["historical-strong-motion:wenchuan:99", "shindo-4"],
      ["historical-strong-motion:wenchuan:7", "shindo-2"],
    ]);
    expect(fake.flights).toEqual([]);

    // The user turns the station icons off during the replay.
    await setUiPreferences({ observationMapShowStationIntensityIcons: false });
    await flushPromises();
    expect(fake.visibility.get(HYP_STATION_ICON_LAYER_ID)).toBe("none");
    expect(restored).toEqual([]);

    hypState.replay.enabled = false;
    await flushPromises();
    expect(restored).toEqual([1]);
    expect(fake.visibility.get("observation-station")).toBe("visible");
    expect(fake.visibility.get("station-reaction-fill")).toBe("visible");
    // Hidden before the replay, hidden after it; the switch changed meanwhile holds.
    expect(fake.visibility.get("observation-user-location")).toBe("none");
    expect(fake.visibility.get("observation-station-intensity-device")).toBe("none");
    view.unmount();
    expect(fake.visibility.has(HYP_STATION_ICON_LAYER_ID)).toBe(false);
  });

  it("flies once to the Wenchuan scene while it plays", async () => {
    const fake = scriptedMap();
    const { view } = mountView(fake.map);
    hypState.wenchuanScene.value = {} as never;
    hypState.replayStations.value = [replayEntry("wenchuan:99", 103.9, 4.1)];
    hypState.replay.enabled = true;
    await flushPromises();
    hypState.replayStations.value = [replayEntry("wenchuan:99", 103.9, 4.6)];
    await flushPromises();
    expect(fake.flights).toEqual([{ center: [104, 31], zoom: 5.5 }]);
    view.unmount();
  });
});
