import { afterEach, describe, expect, it } from "vitest";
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

afterEach(() => removeFakeBackend());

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
});
