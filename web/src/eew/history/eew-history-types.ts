// The EEW history archive's records: past early warnings of China (the maker's
// history service, JSON) and of Japan (the public EEW-history site, HTML).

export type EewHistorySourceId = "china" | "cea" | "sc" | "fj" | "cq" | "jma";

export interface EewHistorySource {
  id: EewHistorySourceId;
  // The archive label, in simplified Chinese (shown through the text tables).
  label: string;
  provider: "china" | "japan";
}

// One issue (report) of an event.
export interface EewHistoryIssue {
  id: string;
  revision: number;
  // ISO; null where the archive gives none.
  issuedAt: string | null;
  originAt: string | null;
  epicenter: string | null;
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  magnitude: number | null;
  // JMA "0"–"7" with "+"/"-", or the service's value.
  maxIntensity: string | null;
  isCancelled: boolean;
  isFinal: boolean;
  isTest: boolean;
  // From the maker's API: "/api/v1/deliveries/<digits>/raw".
  rawUrl?: string | null;
  // The archive row's own text (the source summary where there is no raw text).
  summary?: string;
}

export interface EewHistoryEvent {
  id: string;
  source: EewHistorySourceId;
  sourceEventId: string;
  reportCount: number;
  originAt: string | null;
  // Issue numbers absent from the archive.
  missingRevisions: number[];
  latest: EewHistoryIssue | null;
  // All issues, ascending; present once loaded.
  reports?: EewHistoryIssue[];
}

export interface EewHistorySearch {
  source: EewHistorySourceId;
  // "yyyy-MM", or empty.
  month: string;
  q: string;
  page: number;
}

export interface EewHistoryPage {
  items: EewHistoryEvent[];
  total: number;
  page: number;
  pages: number;
}

// The history request: provider, path, query text and abort signal → the answer's text.
export type EewHistoryRequest = (provider: "china" | "japan", path: string, query: string, signal?: AbortSignal) => Promise<string>;
