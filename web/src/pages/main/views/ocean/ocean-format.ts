// The ocean page's readings of the tsunami bulletin: which areas are shown
// and how they group, the height and arrival texts, the panel title, and the
// size and colour of the observed-height columns.

import { isExpired } from "@/tsunami/bulletin-order";
import type { TextKey } from "@/i18n/text-tables";
import { gradeRank, type MonitorArea, type MonitorState, type TsunamiGrade, type WaveReading } from "@/tsunami/tsunami-types";

type Translate = (key: TextKey, parameters?: Record<string, unknown>) => string;

// ---------------------------------------------------------------- heights

type Bound = "plain" | "below" | "above" | "atLeast" | "atMost";

const PREFIXES: Readonly<Record<string, Bound>> = { "<": "below", ">": "above", "<=": "atMost", ">=": "atLeast", "≤": "atMost", "≥": "atLeast" };
const SUFFIXES: Readonly<Record<string, Bound>> = { 未満: "below", 超: "above", 以上: "atLeast", 以下: "atMost" };
const HEIGHT_KEYS: Readonly<Record<Bound, TextKey>> = {
  plain: "ocean.height.plain",
  below: "ocean.height.below",
  above: "ocean.height.above",
  atLeast: "ocean.height.atLeast",
  atMost: "ocean.height.atMost",
};
const BADGE_SIGNS: Readonly<Record<Bound, string>> = { plain: "", below: "<", above: ">", atLeast: "≥", atMost: "≤" };
const NUMBER = /^(<=|>=|<|>|≤|≥)?\s*(\d+(?:\.\d+)?)\s*(?:m\s*)?(未満|超|以上|以下)?$/i;
const UNKNOWN = /^(高さ|値)?\s*(nan|unknown|不明)$/i;

interface HeightReading {
  text: string;
  badge: string;
  known: boolean;
}

export function readHeight(raw: string | null | undefined, t: Translate): HeightReading {
  const unknown = { text: t("ocean.height.unknown"), badge: "?", known: false };
  const value = (raw ?? "").normalize("NFKC").trim().replace(/\s*m$/i, "").trim();
  if (value === "" || UNKNOWN.test(value)) return unknown;
  if (value === "巨大") return { text: t("ocean.height.huge"), badge: t("ocean.height.huge"), known: true };
  if (value === "高い") return { text: t("ocean.height.high"), badge: t("ocean.height.high"), known: true };
  const match = NUMBER.exec(value);
  // A prefix and a suffix together are not a height.
  if (!match || (match[1] && match[3])) return { text: value, badge: value, known: true };
  let bound: Bound = "plain";
  if (match[1]) bound = PREFIXES[match[1]]!;
  if (match[3]) bound = SUFFIXES[match[3]]!;
  const height = match[2]!;
  const sign = bound === "below" && height === "0.2" ? "≤" : BADGE_SIGNS[bound];
  return { text: t(HEIGHT_KEYS[bound], { height }), badge: `${sign}${height}m`, known: true };
}

// ---------------------------------------------------------------- arrivals

const CONDITIONS: Readonly<Record<string, TextKey>> = {
  ただちに津波来襲と予測: "ocean.arrival.immediate",
  直ちに津波来襲と予測: "ocean.arrival.immediate",
  津波到達中と推測: "ocean.arrival.arriving",
  第1波の到達を確認: "ocean.arrival.confirmed",
};

export function arrivalText(
  area: MonitorArea,
  arrival: WaveReading | null | undefined,
  now: number,
  t: Translate,
  time: (iso: string) => string,
): string {
  const condition = (arrival?.condition || area.condition || "").normalize("NFKC").trim();
  if (condition) {
    const key = CONDITIONS[condition];
    return key ? t(key) : condition;
  }
  if (area.immediate) return t("ocean.arrival.immediate");
  if (area.arrivalTime) {
    const text = t("ocean.arrival.expected", { time: time(area.arrivalTime) });
    return Date.parse(area.arrivalTime) <= now ? `${text}${t("ocean.arrival.passed")}` : text;
  }
  return t("ocean.arrival.unknown");
}

// ---------------------------------------------------------------- areas

// The areas the page shows: none once the bulletin expired or the relay is unconfirmed.
export function shownAreas(state: MonitorState, showTsunami: boolean, now: number): MonitorArea[] {
  const bulletin = state.bulletin;
  if (!showTsunami || !bulletin || state.relayUnconfirmed || isExpired(bulletin, now)) return [];
  if (bulletin.withdrawn || bulletin.cancelled || bulletin.noTsunami) return [];
  return bulletin.areas;
}

interface AreaGroup {
  grade: TsunamiGrade;
  height: string | null;
  areas: MonitorArea[];
}

export function groupAreas(areas: MonitorArea[]): AreaGroup[] {
  const groups = new Map<string, AreaGroup>();
  for (const area of areas) {
    const key = `${area.grade}|${area.height ?? ""}`;
    const group = groups.get(key) ?? { grade: area.grade, height: area.height, areas: [] };
    group.areas.push(area);
    groups.set(key, group);
  }
  const largest = (group: AreaGroup) => Math.max(...group.areas.map((area) => area.heightMeters ?? -1));
  return [...groups.values()].sort((a, b) => gradeRank(b.grade) - gradeRank(a.grade) || largest(b) - largest(a));
}

export function topGrade(areas: MonitorArea[]): TsunamiGrade | null {
  let best: TsunamiGrade | null = null;
  for (const area of areas) if (best === null || gradeRank(area.grade) > gradeRank(best)) best = area.grade;
  return best;
}

export const GRADE_KEYS: Readonly<Record<TsunamiGrade, TextKey>> = {
  MajorWarning: "tsunami.MajorWarning",
  Warning: "tsunami.Warning",
  Watch: "tsunami.Watch",
  Forecast: "tsunami.Forecast",
  Unknown: "tsunami.Unknown",
};

// The panel's title; `expiredSummary` hides the issue line above it.
export function panelTitle(state: MonitorState, areas: MonitorArea[], now: number): { key: TextKey; expiredSummary: boolean } {
  const bulletin = state.bulletin;
  if (bulletin?.withdrawn) return { key: "ocean.title.withdrawn", expiredSummary: false };
  if (state.relayUnconfirmed) return { key: "ocean.title.unconfirmed", expiredSummary: false };
  if (bulletin && isExpired(bulletin, now)) {
    return { key: state.error ? "ocean.title.unconfirmed" : "ocean.title.expired", expiredSummary: true };
  }
  if (bulletin?.noTsunami) return { key: "ocean.title.noTsunami", expiredSummary: false };
  if (bulletin?.cancelled) return { key: "ocean.title.cancelled", expiredSummary: false };
  const top = topGrade(areas);
  if (top) return { key: GRADE_KEYS[top], expiredSummary: false };
  return { key: "ocean.title.waiting", expiredSummary: false };
}

// The empty state's heading and text when no area is shown.
export function emptyState(state: MonitorState, now: number, showTsunami: boolean): { title: TextKey; text: TextKey | null } {
  const bulletin = state.bulletin;
  if (!showTsunami) return { title: "ocean.empty.hidden", text: null };
  if (bulletin?.withdrawn) return { title: "ocean.title.withdrawn", text: "ocean.empty.withdrawnText" };
  if (state.relayUnconfirmed) return { title: "ocean.title.unconfirmed", text: "ocean.feedError" };
  if (bulletin?.noTsunami) return { title: "ocean.title.noTsunami", text: null };
  if (bulletin && isExpired(bulletin, now)) return { title: "ocean.empty.expired", text: "ocean.empty.expiredText" };
  if (state.loading && !state.historyOk) return { title: "ocean.empty.syncing", text: null };
  if (state.error) return { title: "ocean.title.unconfirmed", text: "ocean.feedError" };
  if (bulletin?.cancelled) return { title: "ocean.title.cancelled", text: "ocean.empty.cancelledText" };
  return { title: "ocean.empty.none", text: "ocean.empty.noneText" };
}

// ---------------------------------------------------------------- columns

const COLUMN_MINIMUM_PX = 22;
const COLUMN_BASE_PX = 8;

// The height in pixels of an observed-height column at a zoom.
export function columnHeight(meters: number | null, largest: number, zoom: number): number {
  if (meters === null || !Number.isFinite(meters) || meters <= 0) return 0;
  const perMeter = Math.min(32, 148 / Math.max(1, largest));
  const zoomScale = Math.min(1.3, Math.max(0.18, 2 ** ((zoom - 5.3) * 0.55)));
  return meters * perMeter * zoomScale;
}

// The marker's whole height: the column, at least 22 px, on an 8 px base.
export function markerHeight(meters: number | null, largest: number, zoom: number): number {
  return Math.max(COLUMN_MINIMUM_PX, columnHeight(meters, largest, zoom)) + COLUMN_BASE_PX;
}

export function columnColour(meters: number | null): string {
  if (meters === null || !Number.isFinite(meters)) return "#94a3b8";
  if (meters < 0.2) return "#55baf1";
  if (meters <= 1) return "#f2df28";
  if (meters <= 3) return "#ff4038";
  return "#cf35f4";
}

// Dark text on the light columns (up to 1 m), white above.
export function columnTextColour(meters: number | null): string {
  return meters !== null && meters > 1 ? "#ffffff" : "#0f172a";
}

// The observed text of a wave: its height, condition and status, in the page's words.
const OBSERVED_WORDS: ReadonlyArray<[string, TextKey]> = [
  ["上昇中", "ocean.observed.rising"],
  ["観測中", "ocean.observed.observing"],
  ["欠測", "ocean.observed.missing"],
];

export function observedWords(text: string, t: Translate): string {
  let out = text;
  for (const [word, key] of OBSERVED_WORDS) out = out.split(word).join(t(key));
  return out;
}

// A wave counts as an observation only when it was measured.
export function isMeasured(wave: WaveReading | null | undefined): boolean {
  if (!wave || !wave.height) return false;
  const all = `${wave.height} ${wave.condition} ${wave.status}`;
  return !/欠測|缺测|観測中|观测中/.test(all);
}

// ---------------------------------------------------------------- time card

// The DMDATA tsunami backfill's notice: only while DMDATA delivers telegrams
// and the backfill failed; a refused permission needs the user's contract or
// key, anything else is a gap the backfill retries.
export function backfillNoticeKey(sandbox: boolean, dmdataConnected: boolean, backfillError: string | null): TextKey | null {
  if (sandbox || !dmdataConnected || !backfillError) return null;
  return backfillError === "http_403" ? "ocean.notice.dmdataForbidden" : "ocean.notice.dmdataPending";
}
