// The feed bar's content: how many stations are live, and for each enabled
// source its last frame time and state. While a replay or simulation runs the
// live feeds are set aside, so the count shows "—" and every source reads
// "isolated".
import { translateText, type TextKey } from "@/i18n/text-tables";
import type { StationSource } from "./feed-sources";
import type { FeedState, FeedStatus } from "./feed-status";

const FEED_BAR_LABELS: Readonly<Record<StationSource, string>> = {
  nied: "NIED",
  snet: "S-Net",
  kma: "KMA",
  trem: "TREM",
  palert: "P-Alert",
};

const STATE_TEXT: Readonly<Record<FeedState | "isolated", TextKey>> = {
  pending: "mapPage.stationFeed.pending",
  live: "mapPage.stationFeed.live",
  stale: "mapPage.stationFeed.stale",
  interrupted: "mapPage.stationFeed.interrupted",
  isolated: "mapPage.stationFeed.isolated",
};

const NONE = "—";

export interface FeedBarEntry {
  source: StationSource;
  label: string;
  state: FeedState | "isolated";
  time: string;
  title: string;
}

export interface FeedBarModel {
  count: string;
  entries: FeedBarEntry[];
}

interface FeedBarInput {
  sources: readonly StationSource[];
  status: (source: StationSource) => FeedStatus;
  liveCount: number;
  isolated: boolean;
}

const two = (value: number) => String(value).padStart(2, "0");

// 24-hour local clock time.
function feedClock(at: number): string {
  const date = new Date(at);
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// Local date and 24-hour time, for the entry's title.
function feedDateTime(at: number): string {
  const date = new Date(at);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${feedClock(at)}`;
}

export function feedBarModel(input: FeedBarInput): FeedBarModel {
  const entries = input.sources.map((source): FeedBarEntry => {
    const status = input.status(source);
    const state = input.isolated ? "isolated" : status.state;
    const at = status.updatedAt;
    const label = FEED_BAR_LABELS[source];
    return {
      source,
      label,
      state,
      time: at === null ? NONE : feedClock(at),
      title: `${label} · ${translateText("mapPage.stationApiTime")} ${at === null ? NONE : feedDateTime(at)} · ${translateText(STATE_TEXT[state])}`,
    };
  });
  const count = input.isolated ? NONE : String(Math.max(0, Math.trunc(input.liveCount)));
  return { count: translateText("mapPage.liveStations", { count }), entries };
}

// The bar during a replay or simulation, when the live feeds are set aside.
export function isolatedFeedBar(sources: readonly StationSource[]): FeedBarModel {
  return feedBarModel({ sources, status: () => ({ state: "pending", updatedAt: null, liveCount: 0 }), liveCount: 0, isolated: true });
}
