// The previews the developer window switches in the main window. The pages
// that show them read this state; the developer relay writes it.

import { reactive } from "vue";

export const OVERVIEW_PREVIEWS = ["off", "populated", "empty", "unavailable"] as const;
export const HOLIDAY_PREVIEWS = ["auto", "off", "spring", "qixi", "midAutumn", "lantern", "newYear", "christmas"] as const;

export interface DeveloperPreview {
  overview: (typeof OVERVIEW_PREVIEWS)[number];
  holiday: (typeof HOLIDAY_PREVIEWS)[number];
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

// Tests: back to a fresh page's state.
export function resetDeveloperPreview(): void {
  Object.assign(developerPreview, initial());
}
