// The home card follows the display window on a ticking clock; the estimate
// events follow the travel-time tables' arrival and the thresholds' store.
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import { warningRevision } from "@/eew/testing/warning-fixtures";
import type { WarningRevision, WarningSection } from "@/eew/warning-types";
import HomeView from "@/pages/main/HomeView.vue";
import { resetNetworkClock } from "@/platform/network-clock";
import { resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";
import { loadTravelTimeTables } from "@/seismic/eew-intensity-estimate";
import { preloadTravelTimeTablesWhenIdle, travelTimeTablesReady } from "@/seismic/travel-time-readiness";
import { useDashboardStore } from "./dashboard";
import { useEarthquakePreferencesStore } from "./earthquake-preferences";

const ORIGIN = Date.parse("2024-12-15T00:00:00Z");

function record(overrides: Partial<WarningRevision> = {}): WarningRevision {
  return warningRevision({ isFinal: true, magnitude: 8.5, maximumIntensity: "7", ...overrides });
}

function section(data: WarningRevision | null): WarningSection {
  return { status: "ready", data, source: data?.source ?? null, attribution: null, updatedAt: null, fetchedAt: null, freshness: "live", error: null };
}

beforeEach(() => {
  // The home page loads its weather on mount: no test reaches a real service.
  vi.stubGlobal("fetch", () => Promise.reject(new TypeError("no network in tests")));
  localStorage.clear();
  resetUiPreferencesMirror();
  setActivePinia(createPinia());
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  resetNetworkClock();
});

describe("the home card's display window", () => {
  it("leaves the screen when the window ends, on the clock's tick", async () => {
    // A CENC M 6.0 warning: shown until origin + 220 s.
    vi.useFakeTimers({ now: ORIGIN + 215_000, toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
    resetNetworkClock();
    const dashboard = useDashboardStore();
    dashboard.setEarthquakeWarning(
      section(record({ source: { id: "wolfx-eew", name: "Wolfx 地震预警", kind: "wolfx", homepageUrl: null, attributionRequired: true }, rawSourceLabel: "中国地震台网", intensityScale: "china", maximumIntensity: 8, magnitude: 6, isFinal: undefined, latitude: 30.3, longitude: 102.9 })),
    );
    const view = mount(HomeView);
    await nextTick();
    expect(view.text()).toContain("石川县能登地方");
    await vi.advanceTimersByTimeAsync(6_000);
    expect(view.text()).not.toContain("石川县能登地方");
    view.unmount();
  });
});

describe("estimate events", () => {
  it("grow their display window once the travel-time tables arrive, and follow the thresholds' store", async () => {
    // Far in the north-east of China, the S wave of an M 8.5 off Japan arrives after the card's own window.
    Object.assign(useUiPreferences().preferences, { userMapLocation: { longitude: 128, latitude: 44 }, seismicIntensityScale: "jma" });
    const dashboard = useDashboardStore();
    const thresholds = useEarthquakePreferencesStore();
    thresholds.setArrivalThresholds({ arrivalThresholdJma: "1" });
    dashboard.setEarthquakeWarning(section(record()));
    const nominalEnd = ORIGIN + (15 * 8.5 + 130) * 1_000;
    expect(travelTimeTablesReady.value).toBe(false);
    expect(dashboard.earthquakeEstimateEvents[0]?.localDisplayUntil).toBe(nominalEnd);

    let idle: (() => void) | null = null;
    preloadTravelTimeTablesWhenIdle((work) => (idle = work));
    expect(idle).not.toBeNull();
    idle!();
    expect(await loadTravelTimeTables()).toBe(true);
    expect(travelTimeTablesReady.value).toBe(true);
    const extended = dashboard.earthquakeEstimateEvents[0]?.localDisplayUntil ?? 0;
    expect(extended).toBeGreaterThan(nominalEnd);

    thresholds.setArrivalThresholds({ arrivalThresholdJma: "none" });
    expect(dashboard.earthquakeEstimateEvents[0]?.localDisplayUntil).toBe(nominalEnd);
    expect(JSON.parse(localStorage.getItem("quorvel.earthquake-preferences.v1")!)).toMatchObject({ arrivalThresholdJma: "none" });
  }, 30_000);
});
