// The observation map's time status: whether station data arrives as it
// should, the reasons when it does not, and the light's label and tooltip.
import { DATE_TIME_WITH_SECONDS, translateText, type TextKey } from "@/i18n/text-tables";

export type TimeStatus = "live" | "interrupted" | "simulation" | "replay" | "pseudo-live";

const LABELS: Readonly<Record<TimeStatus, TextKey>> = {
  live: "mapPage.timeStatus.live",
  interrupted: "mapPage.timeStatus.interrupted",
  simulation: "mapPage.timeStatus.simulation",
  replay: "mapPage.timeStatus.replay",
  "pseudo-live": "mapPage.timeStatus.pseudoLive",
};

const TOOLTIP_DETAIL_LIMIT = 90;

export interface LiveStatusInput {
  // The global stations' line while they are shown and not all ready.
  globalStationLine?: string | null;
  // The desktop application (Web Preview reads the sources itself).
  desktop: boolean;
  stationSourceCount: number;
  // The hub's lines for the sources in use, the catalogue and the warnings.
  hubLines: readonly string[];
  sourceErrors: readonly string[];
  // One line per station source that is not live.
  stationLines: readonly string[];
  ready: boolean;
  mapError: string | null;
  // The own station has a connection issue.
  ownStationIssue?: boolean;
}

// The reasons, in the order the tooltip lists them.
export function liveStatusDetails(input: LiveStatusInput): string[] {
  const details = input.globalStationLine ? [input.globalStationLine] : [];
  details.push(...input.hubLines);
  if (input.desktop && input.stationSourceCount === 0) details.push(translateText("mapFeed.none"));
  details.push(...input.sourceErrors, ...input.stationLines);
  if (!input.ready) details.push(translateText("mapPage.initializing"));
  if (input.mapError) details.push(input.mapError);
  if (input.ownStationIssue) details.push(translateText("aiBriefing.stationOffline"));
  return details;
}

export function liveTimeStatus(details: readonly string[]): TimeStatus {
  return details.length > 0 ? "interrupted" : "live";
}

export function timeStatusLabel(status: TimeStatus, labels?: Partial<Record<TimeStatus, string>>): string {
  return labels?.[status] ?? translateText(LABELS[status]);
}

const URL_PATTERN = /\b(?:https?|wss?|ipc|asset):\/\/\S+/gi;

// The distinct details, without addresses, each at most 90 characters, joined with "；".
export function timeStatusTooltip(details: readonly string[]): string {
  const seen = new Set<string>();
  for (const detail of details) {
    const plain = detail.replace(URL_PATTERN, "").replace(/\s+/g, " ").trim();
    if (plain === "") continue;
    const chars = [...plain];
    seen.add(chars.length > TOOLTIP_DETAIL_LIMIT ? chars.slice(0, TOOLTIP_DETAIL_LIMIT).join("") : plain);
  }
  return [...seen].join("；");
}

// Year/month/day hour:minute:second with two-digit fields, 24-hour, in the page's language.
export function presentationTime(at: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, DATE_TIME_WITH_SECONDS).format(at);
}
