// The previews the developer window switches in the main window. The pages
// that show them read this state; the developer relay writes it.
//
// The preview controller: in the main window each operation acts here (the
// GQ station mode first reaches the back end); in the developer window it is
// relayed to the main window and then sets this window's copy (the overview
// and holiday without waiting for the reply).

import { reactive, watch } from "vue";
import { eewCardScreenshotMode } from "@/relay/card-screenshot-mode";
import { getGqStationSnapshot, stopGqStations } from "@/platform/native";
import { relayToMainWindow, windowRole } from "@/platform/window-role";

export const OVERVIEW_PREVIEWS = ["off", "populated", "empty", "unavailable"] as const;
export const HOLIDAY_PREVIEWS = ["auto", "off", "spring", "qixi", "midAutumn", "lantern", "newYear", "christmas"] as const;

export type OverviewPreview = (typeof OVERVIEW_PREVIEWS)[number];
export type HolidayPreview = (typeof HOLIDAY_PREVIEWS)[number];

interface DeveloperPreview {
  overview: OverviewPreview;
  holiday: HolidayPreview;
  tsunamiSandbox: boolean;
  santaVisible: boolean;
  screenshotMode: boolean;
  gqStationMode: boolean;
}

const initial = (): DeveloperPreview => ({
  overview: "off",
  holiday: "auto",
  tsunamiSandbox: false,
  santaVisible: false,
  screenshotMode: false,
  gqStationMode: false,
});

export const developerPreview = reactive<DeveloperPreview>(initial());

// The EEW cards drop their test marks while screenshot mode is on.
watch(
  () => developerPreview.screenshotMode,
  (on) => (eewCardScreenshotMode.value = on),
  { immediate: true, flush: "sync" },
);

// Tests: back to a fresh page's state.
export function resetDeveloperPreview(): void {
  Object.assign(developerPreview, initial());
}

// The main window's GQ station mode: on connects (and fails without the
// desktop) before the flag is set; off closes the connection first.
export async function setGqStationModeHere(on: boolean): Promise<void> {
  if (on) await getGqStationSnapshot("developer");
  else await stopGqStations();
  developerPreview.gqStationMode = on;
}

// A preview record received in a snapshot: only known values are taken.
export function applyPreviewRecord(value: unknown): void {
  if (typeof value !== "object" || value === null) return;
  const given = value as Record<string, unknown>;
  if ((OVERVIEW_PREVIEWS as readonly unknown[]).includes(given.overview)) developerPreview.overview = given.overview as OverviewPreview;
  if ((HOLIDAY_PREVIEWS as readonly unknown[]).includes(given.holiday)) developerPreview.holiday = given.holiday as HolidayPreview;
  for (const key of ["tsunamiSandbox", "santaVisible", "screenshotMode", "gqStationMode"] as const) {
    if (typeof given[key] === "boolean") developerPreview[key] = given[key] as boolean;
  }
}

type FlagKey = "gqStationMode" | "screenshotMode" | "santaVisible" | "tsunamiSandbox";
const FLAG_METHODS: Record<FlagKey, string> = {
  gqStationMode: "gq-station-mode",
  screenshotMode: "screenshot-mode",
  santaVisible: "santa-visible",
  tsunamiSandbox: "tsunami-sandbox",
};

const inDeveloperWindow = () => windowRole() === "developer";

async function setFlag(key: FlagKey, on: boolean): Promise<void> {
  if (inDeveloperWindow()) {
    await relayToMainWindow("developer", FLAG_METHODS[key], on);
    developerPreview[key] = on;
  } else if (key === "gqStationMode") {
    await setGqStationModeHere(on);
  } else {
    developerPreview[key] = on;
  }
}

export const previewController = {
  setGqStationMode: (on: boolean) => setFlag("gqStationMode", on),
  setScreenshotMode: (on: boolean) => setFlag("screenshotMode", on),
  setSantaVisible: (on: boolean) => setFlag("santaVisible", on),
  setTsunamiSandbox: (on: boolean) => setFlag("tsunamiSandbox", on),
  setOverview(value: OverviewPreview): void {
    if (inDeveloperWindow()) void relayToMainWindow("developer", "overview", value).catch(() => {});
    developerPreview.overview = value;
  },
  setHoliday(value: HolidayPreview): void {
    if (inDeveloperWindow()) void relayToMainWindow("developer", "holiday", value).catch(() => {});
    developerPreview.holiday = value;
  },
};
