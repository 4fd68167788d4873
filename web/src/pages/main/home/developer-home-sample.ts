// The home page's sample provider in the main window: screenshot mode (while
// no overview preview is chosen) composes from the live dashboard; every
// other preview shows the built-in sample at the page's current time.

import type { Pinia } from "pinia";
import { networkNow } from "@/platform/network-clock";
import { developerPreview } from "@/relay/developer-preview";
import { useDashboardStore } from "../../../stores/dashboard";
import type { HomePreviewKind, HomeSample } from "../../../stores/dashboard-providers";
import { homePreviewSample } from "../../../stores/home-preview-sample";
import { screenshotHome } from "./home-screenshot";

export function developerHomeSample(pinia: Pinia): (kind: HomePreviewKind) => HomeSample {
  return (kind) => {
    const now = networkNow();
    if (developerPreview.overview !== "off" || !developerPreview.screenshotMode) return homePreviewSample(kind, now);
    const dashboard = useDashboardStore(pinia);
    return screenshotHome(
      {
        weather: dashboard.snapshot,
        earthquakes: dashboard.earthquakes,
        oceanWarnings: dashboard.oceanWarnings,
        sensor: dashboard.sensor,
        warning: dashboard.isEarthquakeWarningDisplayed(now) ? dashboard.earthquakeWarningCard : null,
      },
      now,
    );
  };
}
