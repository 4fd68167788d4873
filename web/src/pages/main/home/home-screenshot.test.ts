import { describe, expect, it } from "vitest";
import { demoDashboardSnapshot } from "@/local-api/dashboard-snapshot";
import type { EewCardModel } from "@/eew/warning-types";
import type { HomeSensor } from "../../../stores/dashboard-providers";
import { unavailableHomeSection } from "../../../stores/dashboard-providers";
import { homePreviewSample } from "../../../stores/home-preview-sample";
import { estimatedStationValues, screenshotHome, type LiveHome } from "./home-screenshot";

const T = Date.parse("2026-07-01T04:00:00Z");

const offlineSensor: HomeSensor = {
  id: "own",
  name: "AnyShake Explorer",
  location: "",
  state: "offline",
  lastSeenAtMs: null,
  pgaGal: null,
  intensity: null,
  sampleRateHz: null,
};

function nothingLive(): LiveHome {
  const weather = demoDashboardSnapshot();
  return {
    weather: {
      ...weather,
      currentWeather: unavailableHomeSection(),
      dailyForecast: unavailableHomeSection(),
      hourlyForecast: unavailableHomeSection(),
      weatherWarnings: unavailableHomeSection(),
    },
    earthquakes: unavailableHomeSection(),
    oceanWarnings: unavailableHomeSection(),
    sensor: offlineSensor,
    warning: null,
  };
}

const card = (estimatedIntensity: EewCardModel["estimatedIntensity"]): EewCardModel => ({ ...homePreviewSample("populated", T).warning!, estimatedIntensity });

describe("screenshot mode", () => {
  it("composes the populated sample with real place names, no test marks and a station from the shown EEW", () => {
    const shot = screenshotHome(nothingLive(), T);
    expect([shot.sensor.name, shot.sensor.state, shot.sensor.pgaGal, shot.sensor.maxPgaGal, shot.sensor.intensity]).toEqual(["AnyShake Explorer", "online", 3.2, 4, 2.2]);
    expect(shot.warning?.epicenter).toBe("岩手県沖");
    expect(shot.earthquakes.data!.map((event) => event.epicenter)).toEqual(["岩手県沖", "宮城県沖", "福島県沖", "日向灘", "青森県東方沖", "千葉県東方沖", "茨城県沖", "北海道東方沖"]);
    expect(shot.weather.location.name).toBe("北京市");
    const weatherNotice = shot.weather.weatherWarnings.data![0]!;
    const oceanNotice = shot.oceanWarnings.data![0]!;
    expect([weatherNotice.title, weatherNotice.region, weatherNotice.isTest, oceanNotice.title, oceanNotice.region, oceanNotice.isTest]).toEqual([
      "暴雨黄色预警",
      "北京市",
      false,
      "海啸预警",
      "太平洋沿岸",
      false,
    ]);
    const sections = [shot.weather.currentWeather, shot.weather.dailyForecast, shot.weather.hourlyForecast, shot.weather.weatherWarnings, shot.earthquakes, shot.oceanWarnings];
    expect(sections.map((section) => [section.status, section.source, section.attribution])).toEqual(sections.map(() => ["ready", null, ""]));
  });

  it.each([
    [null, 0.08, 0.1, 0],
    [1, 0.08, 0.1, 0],
    [3, 0.8, 1, 1.2],
    [4, 3.2, 4, 2.2],
    ["5-", 9.6, 12, 3.2],
    [7, 85, 106.25, 5.2],
    [9, 160, 200, 6],
  ] as const)("estimates a station from intensity %s", (intensity, pga, max, shown) => {
    expect(estimatedStationValues(intensity === null ? null : card(intensity))).toEqual({ pgaGal: pga, maxPgaGal: max, intensity: shown });
  });

  it("keeps every live part that has data", () => {
    const live = nothingLive();
    const demo = demoDashboardSnapshot();
    live.weather = { ...demo, location: { ...demo.location, name: "Live City" } };
    const liveQuake = { ...homePreviewSample("populated", T).earthquakes.data![0]!, id: "live", epicenter: "Live Epicentre" };
    live.earthquakes = { ...unavailableHomeSection(), status: "stale", data: [liveQuake] };
    live.warning = { ...card(6), eventId: "live-eew", epicenter: "Live EEW" };
    live.sensor = { ...offlineSensor, name: "My Station", state: "online", pgaGal: 0.5, intensity: 0.3 };
    const shot = screenshotHome(live, T);
    expect([shot.weather.location.name, shot.earthquakes.data!.map((event) => event.epicenter), shot.earthquakes.status, shot.warning?.epicenter, shot.sensor.name]).toEqual([
      "Live City",
      ["Live Epicentre"],
      "ready",
      "Live EEW",
      "My Station",
    ]);
  });

  it("replaces a live reading without valid values and titles it as an observation station", () => {
    const live = nothingLive();
    live.sensor = { ...offlineSensor, name: "My Station", state: "online", pgaGal: null, intensity: Number.NaN };
    const shot = screenshotHome(live, T);
    expect([shot.sensor.name, shot.sensor.pgaGal, shot.sensor.intensity]).toEqual(["观测台站", 3.2, 2.2]);
  });
});
