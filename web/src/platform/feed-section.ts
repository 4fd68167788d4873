// The dashboard's section: one piece of the home page's state (the current
// warning, the earthquake list, the weather, ...) with where it came from and
// how fresh it is, replaced as a whole so that a view never sees half an
// update. And the one pattern every live section follows to stay current: a
// monitor that opens its feed once, hands each section to the store and closes
// the feed again.

import type { TextRef } from "@/i18n/text-error";

export type SectionStatus = "empty" | "unavailable" | "ready" | "stale";

export interface SectionSource {
  id: string;
  name: string;
  kind: string;
  homepageUrl: string | null;
  attributionRequired: boolean;
}

export interface SectionError {
  code: "UPSTREAM_UNAVAILABLE";
  message: string;
  // The key of `message` where the page made the error itself.
  text?: TextRef;
  retryable: boolean;
  traceId: string | null;
}

// `data` is null before anything arrived and when the source has nothing.
export interface DashboardSection<Data, Status extends string = SectionStatus> {
  status: Status;
  data: Data | null;
  source: SectionSource | null;
  attribution: string | null;
  updatedAt: string | null;
  fetchedAt: string | null;
  freshness: "live" | "stale" | null;
  error: SectionError | null;
}

// A section before its first load: no data, "unavailable".
export function unavailableSection<Data>(): DashboardSection<Data> {
  return { status: "unavailable", data: null, source: null, attribution: null, updatedAt: null, fetchedAt: null, freshness: null, error: null };
}

// Opens a section's feed: calls `onSection` with each whole section and
// answers the function that closes the feed. Feed trouble arrives as a
// section status, never as a throw.
export type SectionFeed<Section> = (onSection: (section: Section) => void) => () => void;

interface SectionMonitor {
  // Opens the feed unless it is open or `enabled()` says no; answers whether it runs.
  start(): boolean;
  stop(): void;
  readonly running: boolean;
}

// Contract: at most one feed open per monitor; `start` while running and `stop`
// while stopped do nothing; sections arriving after `stop` are dropped (a feed
// that calls back late cannot reach the store).
export function createSectionMonitor<Section>(options: {
  feed: SectionFeed<Section>;
  apply: (section: Section) => void;
  enabled?: () => boolean;
}): SectionMonitor {
  let close: (() => void) | null = null;
  let generation = 0;
  return {
    get running() {
      return close !== null;
    },
    start() {
      if (close) return true;
      if (options.enabled && !options.enabled()) return false;
      const mine = ++generation;
      close = options.feed((section) => {
        if (mine === generation) options.apply(section);
      });
      return true;
    },
    stop() {
      generation += 1;
      close?.();
      close = null;
    },
  };
}
