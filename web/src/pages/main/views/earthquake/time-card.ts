// The time card's details on this machine: the desktop's map-feed lines for
// the catalogue and the warnings, Web Preview's trouble with remote sections,
// and the page's notes in the current language.

import { translateText } from "@/i18n/text-tables";
import { enabledStationSources, hubSources, stationSourceSettings } from "@/map/station-feeds/feed-sources";
import { isDesktopApp } from "@/platform/bridge";
import { DATA_MODE } from "@/platform/build-info";
import { describeMapFeedHealth } from "@/platform/map-feed-client";
import type { UiPreferences } from "@/preferences/ui-preferences-record";
import { pageTimeDetails, type PageMode } from "./quake-page-model";

interface TimeCardState {
  mode: PageMode;
  preferences: UiPreferences;
  replayTitle: string | null;
  // The warning's and the catalogue's section status.
  warningStatus: string;
  catalogueStatus: string;
  mapSourceError: string | null;
  stationLines: readonly string[];
  mapReady: boolean;
  mapError: string | null;
  ownStationIssue: boolean;
}

const trouble = (status: string) => status === "stale" || status === "unavailable";

export function timeCardDetails(state: TimeCardState): string[] {
  const desktop = isDesktopApp();
  const sources = enabledStationSources(stationSourceSettings(state.preferences, "earthquake"));
  const hubLines = desktop ? describeMapFeedHealth(hubSources(sources, state.preferences.niedStationSource).filter((source) => source === "catalogue" || source === "eew")) : [];
  const preview = !desktop && DATA_MODE === "remote";
  return pageTimeDetails({
    mode: state.mode,
    texts: {
      simulationHelp: translateText("quakePage.simulationHelp"),
      wenchuanLines: [translateText("quakePage.wenchuanTimeline"), translateText("quakePage.wenchuanEstimates")],
      hypReplayNote: translateText("quakePage.hypReplayNote"),
      eewTrouble: translateText("quakePage.eewTrouble"),
      catalogueTrouble: translateText("quakePage.catalogueTrouble"),
      initializing: translateText("quakePage.initializing"),
      ownStationIssue: translateText("quakePage.ownStationIssue"),
    },
    replayNote: state.replayTitle ? translateText("quakePage.replayNote", { title: state.replayTitle }) : null,
    replayStorageIssue: null,
    hubLines,
    mapSourceError: state.mapSourceError,
    stationLines: state.stationLines,
    previewEewTrouble: preview && trouble(state.warningStatus),
    previewCatalogueTrouble: preview && trouble(state.catalogueStatus),
    mapReady: state.mapReady,
    mapError: state.mapError,
    ownStationIssue: state.ownStationIssue,
  });
}
