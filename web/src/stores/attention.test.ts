import { beforeEach, describe, expect, it } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { setWindowRole } from "@/platform/window-role";
import { raiseForWeatherWarnings, useAttentionStore } from "./attention";

beforeEach(() => {
  setActivePinia(createPinia());
  setWindowRole("main");
});

describe("attention indicators", () => {
  it("a higher tone replaces a lower one, a lower one never a higher; an equal one takes the newer label", () => {
    const store = useAttentionStore();
    store.raise("earthquake", "caution", "有新的地震预报");
    store.raise("earthquake", "critical", "有新的地震警报");
    expect(store.indicators.earthquake).toEqual({ tone: "critical", label: "有新的地震警报" });
    store.raise("earthquake", "notice", "有新的地震情报");
    expect(store.indicators.earthquake).toEqual({ tone: "critical", label: "有新的地震警报" });
    store.raise("earthquake", "critical", "更新的警报");
    expect(store.indicators.earthquake?.label).toBe("更新的警报");
  });

  it("raising on the slot's page or below it does nothing; opening the page clears it", () => {
    const store = useAttentionStore();
    store.routeChanged("/weather");
    store.raise("weather", "warning", "有新的重要气象预警");
    expect(store.indicators.weather).toBeNull();
    store.routeChanged("/weather/detail");
    store.raise("weather", "warning", "x");
    expect(store.indicators.weather).toBeNull();
    store.routeChanged("/");
    store.raise("earthquake", "notice", "有新的地震情报");
    store.raise("weather", "notice", "有新的气象提示");
    store.routeChanged("/disasters/earthquake");
    expect(store.indicators).toEqual({ earthquake: null, weather: { tone: "notice", label: "有新的气象提示" } });
  });
});

describe("weather warnings", () => {
  it("an orange minor warning raises 有新的重要气象预警", () => {
    const store = useAttentionStore();
    raiseForWeatherWarnings(store, [{ color: "蓝色" }, { color: "橙色", severity: "minor" }]);
    expect(store.indicators.weather).toEqual({ tone: "warning", label: "有新的重要气象预警" });
  });
});
