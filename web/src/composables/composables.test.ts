import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { TextError } from "@/i18n/text-error";
import { loadLocale } from "@/i18n/text-tables";
import type { AcquireOptions, MapLease } from "@/map/mapbox-basemap";
import { useAsyncAction, withFixedFailureText } from "./use-async-action";
import { useMapView, type MapViewOptions } from "./use-map-view";
import { usePoller } from "./use-poller";
import { useTickingClock } from "./use-ticking-clock";

afterEach(() => vi.useRealTimers());

function host(setup: () => Record<string, unknown>) {
  return mount(defineComponent({ setup: () => setup(), render: () => h("div") }));
}

describe("useAsyncAction", () => {
  it("one run at a time; the failure's own text, else the panel's fallback", { timeout: 30_000 }, async () => {
    let fail: unknown = null;
    const action = vi.fn(async (value: number) => {
      if (fail !== null) throw fail;
      return value * 2;
    });
    const wrapper = host(() => ({ state: useAsyncAction(action, "settingsPage.runtimeFailed") }));
    const state = (wrapper.vm as unknown as { state: ReturnType<typeof useAsyncAction<[number], number>> }).state;
    const first = state.run(2);
    expect(state.busy.value).toBe(true);
    expect(await state.run(3)).toBeUndefined();
    expect(await first).toBe(4);
    expect(action).toHaveBeenCalledTimes(1);
    fail = new Error("无法清除本机天气凭据");
    expect(await state.run(1)).toBeUndefined();
    expect(state.errorText.value).toBe("无法清除本机天气凭据");
    // The program's own failure reads in the page's language.
    await loadLocale("en");
    fail = new TextError("replay.invalidId");
    await state.run(1);
    expect(state.errorText.value).toBe("Invalid replay data id.");
    await loadLocale("zh-CN");
    fail = { code: 7 };
    await state.run(1);
    expect(state.errorText.value).not.toBeNull();
    expect(state.errorText.value).not.toContain("[object");
    fail = null;
    await state.run(1);
    expect(state.errorText.value).toBeNull();
  });

  it.each([[new Error("ENOENT: /tmp/x")], ["raw text"], [{ code: 7 }]])("shows only the fallback for a fixed-text action (%s)", async (reason) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const wrapper = host(() => ({
      state: useAsyncAction(
        withFixedFailureText(async () => {
          throw reason;
        }),
        "settingsPage.runtimeFailed",
      ),
    }));
    const state = (wrapper.vm as unknown as { state: ReturnType<typeof useAsyncAction<[], never>> }).state;
    await state.run();
    expect(state.errorText.value).toBe("无法读取运行信息");
  });
});

describe("usePoller and useTickingClock", () => {
  it("start with the component and stop when it unmounts", async () => {
    vi.useFakeTimers();
    const run = vi.fn(async () => {});
    const wrapper = host(() => ({ now: useTickingClock("second"), poller: usePoller(run, { intervalMs: 1_000 }) }));
    await vi.advanceTimersByTimeAsync(0);
    expect(run).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(run).toHaveBeenCalledTimes(3);
    wrapper.unmount();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(run).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("useMapView", () => {
  const settings = { accessToken: "pk.test-token" };
  const lease = (released: string[]): MapLease =>
    ({ map: {}, mapboxgl: {}, instanceId: "map-1", styleResult: { worldviewLayerCount: 3 }, release: () => released.push("map-1") }) as unknown as MapLease;

  function mountView(options: MapViewOptions) {
    return host(() => ({ view: useMapView(options) }));
  }

  it("shows the configuration's error or the WebGL text instead of a map, and acquires nothing", async () => {
    const acquire = vi.fn();
    const missing = mountView({ settings: { accessToken: " " }, acquire });
    const noWebGl = mountView({ settings, acquire, webGl2: () => false });
    const statusOf = (wrapper: ReturnType<typeof mountView>) => (wrapper.vm as unknown as { view: { status: { value: string } } }).view.status.value;
    // Each view first waits for the preferences.
    await vi.waitFor(() => expect(statusOf(missing)).toBe("Mapbox 公共 Token 未配置。"));
    await vi.waitFor(() => expect(statusOf(noWebGl)).toBe("当前图形环境不支持 WebGL 2，已保留图层状态列表。"));
    expect(acquire).not.toHaveBeenCalled();
  });

  it("releases the map on unmount, and a map arriving after the unmount at once", async () => {
    const released: string[] = [];
    let arrive!: (lease: MapLease) => void;
    const acquire = vi.fn((options: AcquireOptions) => new Promise<MapLease>((resolve) => (arrive = resolve)).then((value) => (expect(options.signal?.aborted).toBe(true), value)));
    const early = mountView({ settings, acquire, webGl2: () => true });
    await vi.waitFor(() => expect(acquire).toHaveBeenCalledTimes(1));
    early.unmount();
    arrive(lease(released));
    await vi.waitFor(() => expect(released).toEqual(["map-1"]));

    const ready = vi.fn();
    const shown = mountView({ settings, acquire: async () => lease(released), webGl2: () => true, onReady: ready });
    await vi.waitFor(() => expect(ready).toHaveBeenCalledTimes(1));
    expect((shown.vm as unknown as { view: { worldviewLayerCount: { value: number } } }).view.worldviewLayerCount.value).toBe(3);
    shown.unmount();
    expect(released).toEqual(["map-1", "map-1"]);
  });
});
