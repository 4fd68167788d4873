// Reading the three outside tsunami feeds into bulletins: the Wolfx relay's
// state messages, the JMA bosai tsunami files and the P2P tsunami messages of
// the sandbox. Each reader takes the whole message or rejects it whole with
// its error text.

import { sortAreas } from "./bulletin-order";
import {
  emptyWave,
  isoOrNull,
  normalisedAreaName,
  type MonitorArea,
  type MonitorBulletin,
  type MonitorDetails,
  type TsunamiGrade,
  type WaveReading,
} from "./tsunami-types";

const WOLFX_STATUS_INVALID = "Invalid Wolfx tsunami status";
const WOLFX_REPORT_INVALID = "Invalid Wolfx tsunami report";
const WOLFX_AREA_INVALID = "Invalid Wolfx tsunami area";
const WOLFX_AREAS_INCOMPLETE = "Incomplete Wolfx tsunami areas";
const JMA_INDEX_INVALID = "Invalid JMA tsunami index";
const JMA_TIME_INVALID = "Invalid JMA report time";
const JMA_FILENAME_INVALID = "Invalid JMA tsunami filename";
const JMA_BULLETIN_INVALID = "Invalid JMA tsunami bulletin";
const P2P_MESSAGE_INVALID = "Invalid P2P tsunami message";

// Bounds on one message.
const MAX_AREAS = 500;
const MAX_STATIONS = 4000;
const MAX_INDEX_ENTRIES = 10_000;

const IMMEDIATE = /^(ただちに|直ちに)津波来襲と予測$/;

export class FeedError extends Error {}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : "";
}

function listOf(value: unknown, limit: number, error: string): unknown[] {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value) || value.length > limit) throw new FeedError(error);
  return value;
}

function plainMeters(height: string): number | null {
  if (!/^\d+(\.\d+)?$/.test(height.trim())) return null;
  const value = Number(height);
  return Number.isFinite(value) ? value : null;
}

// ---------------------------------------------------------------- Wolfx relay

const WOLFX_STATUSES = new Set([
  "unknown",
  "uninitialized",
  "active",
  "forecast_only",
  "cleared",
  "expired",
  "none_reported",
]);

const WOLFX_LEVELS: Readonly<Record<string, TsunamiGrade>> = {
  major_warning: "MajorWarning",
  warning: "Warning",
  advisory: "Watch",
  forecast: "Forecast",
};

type RelayOutcome =
  // Not usable (untrusted, outside its trust window, or not yet known).
  | { kind: "unused"; trustedUntil: null }
  | { kind: "bulletin"; bulletin: MonitorBulletin; details: MonitorDetails[]; trustedUntil: number };

function waveOf(value: unknown): WaveReading | null {
  if (!isObject(value)) return null;
  const height = text(value.height);
  const condition = text(value.condition);
  return {
    ...emptyWave(),
    time: isoOrNull(value.time),
    height,
    meters: plainMeters(height.replace(/\s*m$/, "")),
    condition,
    status: text(value.status),
    initial: text(value.initial),
    rising: condition.includes("上昇中"),
    over: height.includes("以上") || height.includes("超"),
  };
}

function relayArea(value: unknown, names: Set<string>): MonitorArea | null {
  if (!isObject(value)) throw new FeedError(WOLFX_AREA_INVALID);
  const level = text(value.level);
  if (level === "cleared" || level === "none") return null;
  const grade = WOLFX_LEVELS[level];
  const name = text(value.name).trim();
  if (!grade || name === "") throw new FeedError(WOLFX_AREA_INVALID);
  const key = normalisedAreaName(name);
  if (names.has(key)) throw new FeedError(WOLFX_AREA_INVALID);
  names.add(key);
  const height = text(value.height) || null;
  const condition = text(value.condition) || null;
  return {
    name,
    code: text(value.code),
    grade,
    height,
    heightMeters: height === null ? null : plainMeters(height.replace(/\s*m$/, "")),
    arrivalTime: isoOrNull(value.arrivalTime),
    condition,
    immediate: condition !== null && IMMEDIATE.test(condition),
  };
}

function relayDetails(message: Json, eventIds: string[], issuedAt: string): MonitorDetails[] {
  const out: MonitorDetails[] = [];
  for (const entry of listOf(message.observed, MAX_AREAS, WOLFX_REPORT_INVALID)) {
    if (!isObject(entry)) continue;
    const product = text(entry.product);
    const status = text(entry.status);
    if ((product !== "VTSE51" && product !== "VTSE52") || !["issued", "corrected", "cancelled"].includes(status)) continue;
    const time = isoOrNull(entry.time) ?? issuedAt;
    const details: MonitorDetails = {
      id: `wolfx:${text(entry.id) || `${product}:${time}`}`,
      type: product,
      publishedAt: null,
      issuedAt: time,
      eventIds,
      withdrawn: status === "cancelled",
      forecasts: [],
      arrivals: [],
      observations: [],
      estimates: [],
    };
    for (const area of listOf(entry.areas, MAX_AREAS, WOLFX_REPORT_INVALID)) {
      if (!isObject(area)) continue;
      for (const station of listOf(area.stations, MAX_STATIONS, WOLFX_REPORT_INVALID)) {
        if (!isObject(station) || details.observations.length >= MAX_STATIONS) continue;
        details.observations.push({
          code: text(station.code),
          name: text(station.name),
          area: text(area.name),
          offshore: product === "VTSE52",
          sensor: text(station.sensor),
          observation: { first: waveOf(station.first), maximum: waveOf(station.maximum), issuedAt: time },
        });
      }
    }
    for (const estimate of listOf(entry.estimated, MAX_AREAS, WOLFX_REPORT_INVALID)) {
      if (!isObject(estimate)) continue;
      details.estimates.push({
        code: text(estimate.code),
        name: text(estimate.name),
        first: waveOf(estimate.first),
        maximum: waveOf(estimate.maximum),
      });
    }
    out.push(details);
  }
  return out;
}

// A relay state message ("jma_tsunami" socket message or history snapshot).
export function readRelayMessage(message: unknown, now: number, receivedAt: string): RelayOutcome {
  if (!isObject(message)) throw new FeedError(WOLFX_STATUS_INVALID);
  const status = text(message.status);
  if (!WOLFX_STATUSES.has(status)) throw new FeedError(WOLFX_STATUS_INVALID);
  const report = isObject(message.report) ? message.report : null;
  const trustedUntil = Date.parse(text(message.validUntil));
  const withdrawal = status === "unknown" && message.reason === "report_cancelled" && report?.status === "cancelled";
  const trusted = message.trusted === true && Number.isFinite(trustedUntil) && trustedUntil > now;
  if (!trusted || ((status === "unknown" || status === "uninitialized") && !withdrawal)) {
    return { kind: "unused", trustedUntil: null };
  }
  if (!report || (report.product !== undefined && report.product !== "VTSE41")) throw new FeedError(WOLFX_REPORT_INVALID);
  const id = text(report.id);
  const issuedAt = isoOrNull(report.time);
  const reportStatus = text(report.status);
  const validUntil = isoOrNull(report.validUntil);
  if (!id || !issuedAt) throw new FeedError(WOLFX_REPORT_INVALID);
  if (withdrawal ? reportStatus !== "cancelled" : reportStatus !== "issued" && reportStatus !== "corrected") {
    throw new FeedError(WOLFX_REPORT_INVALID);
  }
  if (status === "expired" && !(validUntil !== null && Date.parse(validUntil) <= now)) {
    throw new FeedError(WOLFX_REPORT_INVALID);
  }
  const eventIds = listOf(report.eventIds, 16, WOLFX_REPORT_INVALID).map(text).filter((value) => value !== "");
  const names = new Set<string>();
  const areas: MonitorArea[] = [];
  if (!withdrawal) {
    for (const value of listOf(message.areas, MAX_AREAS, WOLFX_AREA_INVALID)) {
      const area = relayArea(value, names);
      if (area) areas.push(area);
    }
  }
  if (status === "forecast_only" && (areas.length === 0 || areas.some((area) => area.grade !== "Forecast"))) {
    throw new FeedError(WOLFX_AREAS_INCOMPLETE);
  }
  if (status === "active" && !areas.some((area) => area.grade !== "Forecast")) throw new FeedError(WOLFX_AREAS_INCOMPLETE);
  const bulletin: MonitorBulletin = {
    id: `wolfx:${id}`,
    source: "wolfx",
    issuedAt,
    receivedAt,
    publishedAt: isoOrNull(report.publishedAt),
    validUntil,
    eventIds,
    cancelled: status === "cleared",
    noTsunami: status === "none_reported",
    withdrawn: withdrawal,
    areas: sortAreas(areas),
  };
  return { kind: "bulletin", bulletin, details: relayDetails(message, eventIds, issuedAt), trustedUntil };
}

// ---------------------------------------------------------------- JMA files

const BULLETIN_FILE = /^\d{14}_\d{14}_VTSE41_\d{1,6}\.json$/;
const DETAIL_FILE = /VTSE5[123]/;
const LIFTED = new Set(["津波警報・注意報解除", "津波注意報解除", "津波警報解除"]);
const JMA_KINDS: Readonly<Record<string, TsunamiGrade>> = {
  大津波警報: "MajorWarning",
  "大津波警報：発表": "MajorWarning",
  津波警報: "Warning",
  津波注意報: "Watch",
  "津波予報（若干の海面変動）": "Forecast",
};

// The newest bulletin file named by "list.json".
export function newestJmaBulletinFile(listText: string): string | null {
  let list: unknown;
  try {
    list = JSON.parse(listText);
  } catch {
    throw new FeedError(JMA_INDEX_INVALID);
  }
  if (!Array.isArray(list) || list.length > MAX_INDEX_ENTRIES) throw new FeedError(JMA_INDEX_INVALID);
  const entries: Array<{ at: number; json: string }> = [];
  for (const entry of list) {
    if (!isObject(entry)) throw new FeedError(JMA_INDEX_INVALID);
    const json = text(entry.json);
    if (DETAIL_FILE.test(json)) continue;
    const at = Date.parse(text(entry.rdt));
    if (!Number.isFinite(at)) throw new FeedError(JMA_TIME_INVALID);
    entries.push({ at, json });
  }
  if (entries.length === 0) return null;
  entries.sort((a, b) => b.at - a.at || (a.json < b.json ? 1 : a.json > b.json ? -1 : 0));
  const newest = entries[0]!.json;
  if (!BULLETIN_FILE.test(newest)) throw new FeedError(JMA_FILENAME_INVALID);
  return newest;
}

function itemsOf(value: unknown): unknown[] {
  if (Array.isArray(value)) return value.slice(0, MAX_AREAS);
  return isObject(value) ? [value] : [];
}

function jmaArea(item: unknown): MonitorArea | "skip" | "none" {
  if (!isObject(item)) throw new FeedError(JMA_BULLETIN_INVALID);
  const area = isObject(item.Area) ? item.Area : {};
  const kind = isObject(item.Category) && isObject(item.Category.Kind) ? item.Category.Kind : {};
  const name = text(area.Name);
  const kindName = text(kind.Name);
  const kindCode = text(kind.Code);
  if (!name || !kindName) throw new FeedError(JMA_BULLETIN_INVALID);
  if (kindCode === "00" || kindName === "津波なし") return "none";
  if (kindCode === "50" || kindCode === "60" || LIFTED.has(kindName)) return "skip";
  const grade = kindCode === "71" || kindCode === "72" || kindCode === "73" ? "Forecast" : JMA_KINDS[kindName];
  if (!grade) throw new FeedError(JMA_BULLETIN_INVALID);
  const maxHeight = isObject(item.MaxHeight) ? item.MaxHeight : {};
  const rawHeight = text(maxHeight.TsunamiHeight);
  const first = isObject(item.FirstHeight) ? item.FirstHeight : {};
  const condition = text(first.Condition) || null;
  return {
    name,
    code: text(area.Code),
    grade,
    height: rawHeight ? `${rawHeight} m` : text(maxHeight.Condition) || null,
    heightMeters: plainMeters(rawHeight),
    arrivalTime: isoOrNull(first.ArrivalTime),
    condition,
    immediate: condition !== null && IMMEDIATE.test(condition),
  };
}

// A VTSE41 bulletin file of the JMA.
export function readJmaBulletin(fileText: string, receivedAt: string): MonitorBulletin {
  let file: unknown;
  try {
    file = JSON.parse(fileText);
  } catch {
    throw new FeedError(JMA_BULLETIN_INVALID);
  }
  if (!isObject(file) || !isObject(file.Control) || !isObject(file.Head)) throw new FeedError(JMA_BULLETIN_INVALID);
  const { Control: control, Head: head } = file;
  const issuedAt = isoOrNull(head.ReportDateTime);
  const publishedAt = isoOrNull(control.DateTime);
  const eventIds = text(head.EventID).split(/\s+/).filter((id) => id !== "");
  if (control.Status !== "通常" || !issuedAt || !publishedAt || eventIds.length === 0) {
    throw new FeedError(JMA_BULLETIN_INVALID);
  }
  const base = {
    id: `jma:${eventIds.join(" ")}:${text(control.DateTime)}`,
    source: "jma" as const,
    issuedAt,
    receivedAt,
    publishedAt,
    validUntil: isoOrNull(head.ValidDateTime),
    eventIds,
  };
  if (head.InfoType === "取消") return { ...base, cancelled: false, noTsunami: false, withdrawn: true, areas: [] };
  const body = isObject(file.Body) ? file.Body : {};
  const tsunami = isObject(body.Tsunami) ? body.Tsunami : {};
  const forecast = isObject(tsunami.Forecast) ? tsunami.Forecast : {};
  const areas: MonitorArea[] = [];
  let anyTsunami = false;
  let anyNone = false;
  for (const item of itemsOf(forecast.Item)) {
    const area = jmaArea(item);
    if (area === "none") anyNone = true;
    else {
      anyTsunami = true;
      if (area !== "skip") areas.push(area);
    }
  }
  return {
    ...base,
    cancelled: anyTsunami && areas.length === 0,
    noTsunami: !anyTsunami && anyNone,
    withdrawn: false,
    areas: sortAreas(areas),
  };
}

// ---------------------------------------------------------------- P2P (sandbox)

const P2P_GRADES = new Set<TsunamiGrade>(["MajorWarning", "Warning", "Watch", "Forecast", "Unknown"]);
const JST_TIME = /^(\d{4})\/(\d{2})\/(\d{2}) (\d{2}):(\d{2}):(\d{2})(\.\d{1,3})?$/;

// A JST "yyyy/MM/dd HH:mm:ss[.fff]" text as an ISO time, when it names a real instant.
export function jstTime(value: unknown): string | null {
  const match = typeof value === "string" ? JST_TIME.exec(value) : null;
  if (!match) return null;
  const [, y, mo, d, h, mi, s, fraction] = match;
  const ms = fraction ? Math.round(Number(`0${fraction}`) * 1000) : 0;
  const at = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h) - 9, Number(mi), Number(s), ms);
  const back = new Date(at + 9 * 3_600_000);
  const pad = (n: number) => String(n).padStart(2, "0");
  const again = `${back.getUTCFullYear()}/${pad(back.getUTCMonth() + 1)}/${pad(back.getUTCDate())} ${pad(back.getUTCHours())}:${pad(back.getUTCMinutes())}:${pad(back.getUTCSeconds())}`;
  if (again !== value!.toString().slice(0, 19)) return null;
  return new Date(at).toISOString();
}

function p2pArea(value: unknown, names: Set<string>): MonitorArea {
  if (!isObject(value)) throw new FeedError(P2P_MESSAGE_INVALID);
  const name = text(value.name).trim();
  if (!name) throw new FeedError(P2P_MESSAGE_INVALID);
  const key = normalisedAreaName(name);
  if (names.has(key)) throw new FeedError(P2P_MESSAGE_INVALID);
  names.add(key);
  const maxHeight = isObject(value.maxHeight) ? value.maxHeight : {};
  const description = text(maxHeight.description);
  let grade: TsunamiGrade = P2P_GRADES.has(value.grade as TsunamiGrade) ? (value.grade as TsunamiGrade) : "Unknown";
  if (grade === "Unknown" && /^0\.2\s*m未満$/.test(description.normalize("NFKC"))) grade = "Forecast";
  const first = isObject(value.firstHeight) ? value.firstHeight : {};
  const condition = text(first.condition) || null;
  const meters = typeof maxHeight.value === "number" && Number.isFinite(maxHeight.value) ? maxHeight.value : null;
  return {
    name,
    code: text(value.code),
    grade,
    height: description ? description.normalize("NFKC") : meters !== null ? `${meters} m` : null,
    heightMeters: meters,
    arrivalTime: jstTime(first.arrivalTime),
    condition,
    immediate: value.immediate === true || (condition !== null && IMMEDIATE.test(condition)),
  };
}

// A P2P tsunami message (code 552) as a bulletin.
export function readP2pMessage(message: unknown, receivedAt: string): MonitorBulletin {
  if (!isObject(message) || message.code !== 552) throw new FeedError(P2P_MESSAGE_INVALID);
  const id = text(message.id) || text(message._id);
  const time = jstTime(message.time);
  const issue = isObject(message.issue) ? message.issue : null;
  const issuedAt = issue ? jstTime(issue.time) : null;
  if (!id || typeof message.cancelled !== "boolean" || !time || !issuedAt) throw new FeedError(P2P_MESSAGE_INVALID);
  if (message.test === true || message.training === true) throw new FeedError(P2P_MESSAGE_INVALID);
  if (issue!.type !== undefined && issue!.type !== "Focus") throw new FeedError(P2P_MESSAGE_INVALID);
  const areas: MonitorArea[] = [];
  if (!message.cancelled) {
    if (!Array.isArray(message.areas) || message.areas.length > MAX_AREAS) throw new FeedError(P2P_MESSAGE_INVALID);
    const names = new Set<string>();
    for (const value of message.areas) areas.push(p2pArea(value, names));
  }
  return {
    id,
    source: "p2p",
    issuedAt,
    receivedAt: receivedAt || time,
    publishedAt: time,
    validUntil: null,
    eventIds: [],
    cancelled: message.cancelled,
    noTsunami: false,
    withdrawn: false,
    areas: sortAreas(areas, true),
  };
}
