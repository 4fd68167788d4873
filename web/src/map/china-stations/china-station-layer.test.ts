import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import type { Map as MapboxMap } from "mapbox-gl";
import ChinaStationLayer from "./ChinaStationLayer.vue";

afterEach(() => vi.restoreAllMocks());

// The component loads these on demand; a busy machine can take seconds the first time.
beforeAll(async () => {
  await Promise.all([import("./china-station-model"), import("./china-station-overlay")]);
}, 60_000);

describe("ChinaStationLayer", () => {
  it("logs the list's load failure and leaves the map without the layer", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const map = { addSource: vi.fn(), addLayer: vi.fn(), on: vi.fn() } as unknown as MapboxMap;
    const wrapper = mount(ChinaStationLayer, { props: { map, enabled: true, mode: "gray", fillEmptyRegions: true } });
    await vi.waitFor(() => expect(errors).toHaveBeenCalled(), { timeout: 15_000 });
    await flushPromises();
    expect(errors.mock.calls[0]![0]).toBe("中国台站点位加载失败");
    expect(map.addSource).not.toHaveBeenCalled();
    wrapper.unmount();
  }, 30_000);

  it("logs a failed fill-point load apart from the stations", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const calls: string[] = [];
    const map = {
      on: vi.fn(),
      off: vi.fn(),
      once: vi.fn(),
      getSource: vi.fn(() => undefined),
      getLayer: vi.fn(() => undefined),
      addSource: vi.fn((id: string) => calls.push(id)),
      addLayer: vi.fn(),
      removeLayer: vi.fn(),
      removeSource: vi.fn(),
      setPaintProperty: vi.fn(),
      queryRenderedFeatures: vi.fn(() => []),
      getZoom: vi.fn(() => 5),
    } as unknown as MapboxMap;
    // SYNTHETIC station of the list's form.
    const sources = {
      stations: async () => [{ id: "BJ.S1@116,40", network: "BJ", code: "S1", name: "合成", longitude: 116, latitude: 40, maxPgaGal: 1 }],
      fillPoints: async () => Promise.reject(new Error("missing")),
      hotspots: async () => [],
    };
    const wrapper = mount(ChinaStationLayer, { props: { map, enabled: true, mode: "historical-pga", fillEmptyRegions: true, sources } });
    await vi.waitFor(() => expect(errors).toHaveBeenCalled(), { timeout: 15_000 });
    expect(errors.mock.calls.map((c) => [c[0], String(c[1])])).toEqual([["中国台站补点加载失败", "Error: missing"]]);
    expect(calls).toEqual(["developer-china-stations", "developer-china-station-labels"]);
    wrapper.unmount();
  }, 30_000);
});
