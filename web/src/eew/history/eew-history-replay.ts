// From the EEW history archive to the replay engine: an event's issues become
// EEW records (through the same Wolfx JMA-EEW reader the live feed uses) and
// replay frames at their issue times; a catalogue event finds its EEW history
// by time, place and magnitude.

import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import { haversineKm } from "@/catalogue/catalogue-merge";
import type { WarningRevision } from "@/eew/warning-types";
import { parseWolfxEewMessage } from "@/eew/wolfx-eew-parser";
import { getEewHistory } from "@/platform/native";
import type { ReplayFrame } from "@/replay/qwr-replay";
import { serviceAddresses } from "@/platform/service-config";
import { estimateModelOf } from "@/seismic/estimate/point-estimate";
import { eewHistorySource, japanEventList, loadEewHistoryEvent, monthRange, searchChinaDates } from "./eew-history";
import { TextError } from "@/i18n/text-error";
import type { EewHistoryEvent, EewHistoryIssue, EewHistoryRequest } from "./eew-history-types";

// The place a replayed warning names when its report has none (record data, in simplified Chinese).
export const UNKNOWN_REPLAY_PLACE = "未知震中";

export type WarningFrame = Extract<ReplayFrame, { kind: "warning" }>;

export interface EewHistoryReplay {
  event: CatalogueEvent;
  frames: WarningFrame[];
}

const MATCH_WINDOW_MS = 120_000;
const MATCH_DISTANCE_KM = 100;
const MATCH_MAGNITUDE = 2;
const LIST_WINDOW_MS = 2 * 60_000;
const CHINA_PAGE_LIMIT = 20;
const HOUR_MS = 3_600_000;

// The public archive page of a source (opened in the system browser).
export function eewHistoryArchivePage(source: string): string {
  return eewHistorySource(source)?.provider === "japan" ? `${serviceAddresses.eewHistoryJapan}/` : serviceAddresses.website;
}

const timeMs = (iso: string | null | undefined) => (iso ? Date.parse(iso) : Number.NaN);
const isFiniteNumber = (value: number | null | undefined): value is number => typeof value === "number" && Number.isFinite(value);

function anchorOf(reports: readonly EewHistoryIssue[]): EewHistoryIssue | null {
  for (let index = reports.length - 1; index >= 0; index -= 1) {
    const issue = reports[index]!;
    if (Number.isFinite(timeMs(issue.originAt)) && isFiniteNumber(issue.latitude) && isFiniteNumber(issue.longitude)) return issue;
  }
  return null;
}

function warningOf(event: EewHistoryEvent, issue: EewHistoryIssue, japan: boolean, label: string): WarningRevision | null {
  const at = timeMs(issue.issuedAt);
  if (!Number.isFinite(at)) return null;
  const record = parseWolfxEewMessage(
    {
      type: "jma_eew",
      EventID: event.sourceEventId || event.id,
      Serial: issue.revision,
      ReportTime: issue.issuedAt,
      OriginTime: issue.originAt ?? undefined,
      Hypocenter: issue.epicenter ?? undefined,
      Latitude: issue.latitude ?? undefined,
      Longitude: issue.longitude ?? undefined,
      Depth: issue.depthKm ?? undefined,
      Magunitude: issue.magnitude ?? undefined,
      MaxIntensity: issue.maxIntensity ?? undefined,
      isCancel: issue.isCancelled,
      isFinal: issue.isFinal,
      isTraining: issue.isTest,
    },
    at,
  );
  if (!record) return null;
  record.source = {
    id: `history-${event.source}`,
    name: label,
    kind: "official",
    homepageUrl: eewHistoryArchivePage(event.source),
    attributionRequired: true,
  };
  record.rawSourceLabel = label;
  record.intensityScale = japan ? "jma" : "china";
  record.isTest = issue.isTest;
  if (!japan && typeof record.maximumIntensity === "string" && /^\d+(\.\d+)?$/.test(record.maximumIntensity)) {
    record.maximumIntensity = Number(record.maximumIntensity);
  }
  return record;
}

// The loaded event as a catalogue-shaped event and its warning frames, in
// issue order. Fails with the archive's texts when nothing can be placed.
export function eewHistoryReplay(event: EewHistoryEvent): EewHistoryReplay {
  const reports = event.reports ?? [];
  const anchor = anchorOf(reports);
  if (!anchor) throw new TextError("eewHistory.error.noAnchor");
  const japan = event.source === "jma";
  const label = eewHistorySource(event.source)?.label ?? event.source;
  const frames: WarningFrame[] = [];
  for (const issue of reports) {
    const warning = warningOf(event, issue, japan, label);
    if (warning) frames.push({ kind: "warning", at: timeMs(issue.issuedAt), warning: warning as unknown as Record<string, unknown> });
  }
  if (frames.length === 0) throw new TextError("eewHistory.error.noFrames");
  frames.sort((a, b) => a.at - b.at);
  const latest = reports.at(-1) ?? anchor;
  const id = `history-${event.source}-${event.id}`;
  const report = {
    id,
    sourceEventId: event.sourceEventId || event.id,
    source: japan ? "jma" : "cenc",
    sourceLabel: label,
    provider: label,
    occurredAt: anchor.originAt!,
    latitude: anchor.latitude!,
    longitude: anchor.longitude!,
    place: anchor.epicenter ?? UNKNOWN_REPLAY_PLACE,
    magnitude: anchor.magnitude,
    magnitudeType: null,
    depthKm: anchor.depthKm,
    intensity: latest.maxIntensity ?? null,
    intensityScale: japan ? ("jma" as const) : ("china" as const),
    status: "reviewed" as const,
  };
  return { event: { ...report, reports: [report] }, frames };
}

interface Candidate {
  item: EewHistoryEvent;
  score: number;
}

// The candidate's score, or null when it lies outside the matching window.
export function candidateScore(
  event: Pick<CatalogueEvent, "occurredAt" | "latitude" | "longitude" | "magnitude">,
  item: EewHistoryEvent,
): number | null {
  const originMs = timeMs(item.originAt ?? item.latest?.originAt);
  const delta = Math.abs(originMs - timeMs(event.occurredAt));
  const latitude = item.latest?.latitude;
  const longitude = item.latest?.longitude;
  const distance =
    isFiniteNumber(latitude) && isFiniteNumber(longitude) && isFiniteNumber(event.latitude) && isFiniteNumber(event.longitude)
      ? haversineKm(event, { latitude, longitude })
      : Number.POSITIVE_INFINITY;
  const magnitude = item.latest?.magnitude;
  const magnitudeDelta = isFiniteNumber(magnitude) && isFiniteNumber(event.magnitude) ? Math.abs(magnitude - event.magnitude) : 0;
  if (!(delta <= MATCH_WINDOW_MS) || !(distance <= MATCH_DISTANCE_KM) || magnitudeDelta > MATCH_MAGNITUDE) return null;
  return delta / MATCH_WINDOW_MS + distance / MATCH_DISTANCE_KM + magnitudeDelta / MATCH_MAGNITUDE;
}

// "yyyy-MM-dd" and "yyyy-MM" of an instant shifted by `offsetMs`.
function localDate(ms: number, offsetMs: number): string {
  return new Date(ms + offsetMs).toISOString().slice(0, 10);
}

async function candidatesOf(
  region: "japan" | "china",
  originMs: number,
  signal: AbortSignal | undefined,
  request: EewHistoryRequest,
): Promise<EewHistoryEvent[]> {
  if (region === "japan") {
    const month = localDate(originMs, 9 * HOUR_MS).slice(0, 7);
    if (!monthRange(month)) return [];
    return japanEventList(month, signal, request);
  }
  const from = localDate(originMs - LIST_WINDOW_MS, 8 * HOUR_MS);
  const to = localDate(originMs + LIST_WINDOW_MS, 8 * HOUR_MS);
  const found: EewHistoryEvent[] = [];
  for (let page = 1; page <= CHINA_PAGE_LIMIT; page += 1) {
    const answer = await searchChinaDates(from, to, page, signal, request);
    found.push(...answer.items);
    if (page >= answer.pages || answer.items.length === 0) break;
  }
  return found;
}

// The replay frames of the EEW history that matches a catalogue event, or
// null when there is none. Request failures are thrown.
export async function findEewHistoryFrames(
  event: Pick<CatalogueEvent, "occurredAt" | "latitude" | "longitude" | "magnitude">,
  signal?: AbortSignal,
  request: EewHistoryRequest = getEewHistory,
): Promise<WarningFrame[] | null> {
  const originMs = timeMs(event.occurredAt);
  if (!Number.isFinite(originMs) || !isFiniteNumber(event.latitude) || !isFiniteNumber(event.longitude)) return null;
  const region = estimateModelOf(event);
  if (region === "global") return null;
  let best: Candidate | null = null;
  for (const item of await candidatesOf(region, originMs, signal, request)) {
    const score = candidateScore(event, item);
    if (score !== null && (best === null || score < best.score)) best = { item, score };
  }
  if (!best) return null;
  const loaded = await loadEewHistoryEvent(best.item, signal, request);
  try {
    return eewHistoryReplay(loaded).frames;
  } catch {
    return null;
  }
}
