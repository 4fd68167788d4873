import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { useDashboardWeather } from "./dashboard-weather";

const status = {
  configurationSupported: true,
  configured: false,
  hasKeyPair: false,
  providerId: "open-meteo" as const,
  publicKey: null,
  apiHostLabel: null,
  projectIdLabel: null,
  credentialIdLabel: null,
  message: null,
};

afterEach(() => {
  removeFakeBackend();
  vi.unstubAllGlobals();
});

describe("the dashboard's weather part", () => {
  it("loads the default place's snapshot through the in-page API and reports an unsaved place", async () => {
    installFakeBackend({
      commands: {
        load_app_preferences: { value: null },
        save_app_preferences: { value: null },
        weather_setup_request: { value: status },
        native_weather_request: { value: { status: 500, contentType: "text/plain", body: "down" } },
      },
    });
    const weather = useDashboardWeather();
    expect(weather.snapshot.value.dataMode).toBe("mock");
    await weather.loadWeather();
    expect(weather.weatherError.value).toBeNull();
    expect(weather.snapshot.value.dataMode).toBe("remote");
    expect(weather.snapshot.value.location.id).toBe("geo:116.41,39.9");
    expect(weather.snapshot.value.currentWeather).toMatchObject({ status: "unavailable", error: { message: "Open-Meteo 暂时不可用" } });
    await weather.loadLocation("geo:1,2");
    expect(weather.weatherError.value).toBe("未保存地点 geo:1,2");
  });

  it("an empty answer of the maker's service is a failed load that keeps the last snapshot", async () => {
    // Web Preview: the dashboard comes from the maker's service, which answers 204 here.
    vi.stubGlobal("fetch", async () => new Response(null, { status: 204 }));
    const weather = useDashboardWeather();
    const before = weather.snapshot.value;
    await weather.loadWeather();
    expect(weather.weatherError.value).toBe("仪表盘加载失败");
    expect(weather.snapshot.value).toBe(before);
  });
});
