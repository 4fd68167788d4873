// The JMA tsunami telegrams read into the two records the tsunami views work
// with: the bulletin of a warning telegram (VTSE41, VTSE42) and the detail
// record of an observation telegram (VTSE51, VTSE52, VTSE53). Installed as a
// hook of the report reader, so every report of these types carries them.

import type { DmdataReportRecord } from "./dmdata-types";
import { addReportExtension } from "./report-reader";
import type { TsunamiArea, TsunamiBulletin, TsunamiDetails, TsunamiGrade, TsunamiStationRecord, WaveReading } from "./tsunami-records";
import { attributeOf, childElements, elementAt, firstChild, nameOf, textAt, textOf } from "./xml-elements";

export type { TsunamiArea, TsunamiBulletin, TsunamiDetails, TsunamiGrade, WaveReading } from "./tsunami-records";

export const TSUNAMI_GRADE_UNKNOWN = "无法识别津波警报等级，已保留上一份警报范围";

// Bounds on one telegram.
const MAX_ITEMS = 1000;
const MAX_STATIONS = 4000;

const BULLETIN_TYPES = new Set(["VTSE41", "VTSE42"]);
const DETAIL_TYPES = new Set(["VTSE51", "VTSE52", "VTSE53"]);
const IMMEDIATE = new Set(["ただちに津波来襲と予測", "直ちに津波来襲と予測"]);

export const TSUNAMI_GRADE_RANK: Readonly<Record<TsunamiGrade, number>> = {
  MajorWarning: 4,
  Warning: 3,
  Watch: 2,
  Forecast: 1,
};

function isoOrNull(text: string): string | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null;
}

function childrenNamed(element: Element | null, name: string, limit: number): Element[] {
  if (!element) return [];
  return childElements(element)
    .filter((child) => nameOf(child) === name)
    .slice(0, limit);
}

function eventIdsOf(head: Element | null): string[] {
  return textAt(head, "EventID")
    .split(/\s+/)
    .filter((id) => id !== "");
}

// A non-negative number of a TsunamiHeight text, else null.
function metersOf(text: string): number | null {
  if (!/^\s*\d+(\.\d+)?\s*$/.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

// A TsunamiHeight text followed by " m" when it is a finite number, else "".
// JMA writes "NaN" for a height it cannot give; its condition (不明) says so.
function metresText(value: string): string {
  return value.trim() !== "" && Number.isFinite(Number(value)) ? `${value} m` : "";
}

// A FirstHeight or MaxHeight element, read whole.
export function readWaveHeight(element: Element | null): WaveReading | null {
  if (!element) return null;
  const heightElement = firstChild(element, "TsunamiHeight");
  const description = heightElement ? attributeOf(heightElement, "description").normalize("NFKC") : "";
  const value = textOf(heightElement);
  const height = description || metresText(value);
  const condition = [textAt(element, "Condition"), heightElement ? attributeOf(heightElement, "condition") : ""]
    .filter((part) => part !== "")
    .join(" · ");
  return {
    time: isoOrNull(textAt(element, "ArrivalTime")) ?? isoOrNull(textAt(element, "DateTime")),
    height,
    meters: metersOf(value),
    condition,
    status: attributeOf(element, "status") || (condition.includes("欠測") ? "欠測" : ""),
    initial: textAt(element, "Initial"),
    rising: condition.includes("上昇中"),
    over: description.includes("以上") || description.includes("超"),
    revise: textAt(element, "Revise") || textAt(element, "TsunamiRevise"),
  };
}

function gradeOf(name: string, code: string): TsunamiGrade | null {
  if (name.includes("大津波") || code === "52" || code === "53") return "MajorWarning";
  if (name.includes("津波警報") || code === "51") return "Warning";
  if (name.includes("注意報") || code === "62") return "Watch";
  if (name.includes("予報") || name.includes("海面変動")) return "Forecast";
  return null;
}

type Outcome<T> = { value: T } | { error: string } | null;

interface TelegramHead {
  control: Element | null;
  head: Element | null;
  body: Element | null;
}

function partsOf(root: Element): TelegramHead {
  return { control: firstChild(root, "Control"), head: firstChild(root, "Head"), body: firstChild(root, "Body") };
}

function readTsunamiBulletin(record: DmdataReportRecord, root: Element): Outcome<TsunamiBulletin> {
  if (!BULLETIN_TYPES.has(record.type) || record.test || !record.issuedAt) return null;
  const { control, head, body } = partsOf(root);
  const base = {
    id: `dmdata:${record.delivery.id}`,
    source: "dmdata" as const,
    publishedAt: isoOrNull(textAt(control, "DateTime")),
    issuedAt: record.issuedAt,
    receivedAt: record.delivery.receivedAt,
    validUntil: isoOrNull(textAt(head, "ValidDateTime")),
    eventIds: eventIdsOf(head),
  };
  if (record.cancelled) {
    return { value: { ...base, noTsunami: false, cancelled: false, withdrawn: true, areas: [] } };
  }
  const items = childrenNamed(elementAt(body, "Tsunami/Forecast"), "Item", MAX_ITEMS);
  if (items.length === 0) return null;
  let hasTsunami = false;
  const areas: TsunamiArea[] = [];
  for (const item of items) {
    const name = textAt(item, "Area/Name");
    if (!name) return null;
    const kindName = textAt(item, "Category/Kind/Name");
    const kindCode = textAt(item, "Category/Kind/Code");
    if (kindCode === "00" || kindName === "津波なし") continue;
    hasTsunami = true;
    const forecast = kindCode === "71" || kindCode === "72" || kindCode === "73";
    if (!forecast && (kindCode === "50" || kindCode === "60" || kindName.includes("解除"))) continue;
    const grade = gradeOf(kindName, kindCode);
    if (!grade) return { error: TSUNAMI_GRADE_UNKNOWN };
    const heightElement = elementAt(item, "MaxHeight/TsunamiHeight");
    const heightValue = textOf(heightElement);
    const height =
      (heightElement && attributeOf(heightElement, "description").normalize("NFKC")) ||
      metresText(heightValue) ||
      (heightElement ? attributeOf(heightElement, "condition") : "");
    const condition = textAt(item, "FirstHeight/Condition");
    areas.push({
      name,
      code: textAt(item, "Area/Code"),
      grade,
      height,
      heightMeters: metersOf(heightValue),
      arrivalTime: isoOrNull(textAt(item, "FirstHeight/ArrivalTime")),
      condition,
      immediate: IMMEDIATE.has(condition),
    });
  }
  areas.sort((a, b) => TSUNAMI_GRADE_RANK[b.grade] - TSUNAMI_GRADE_RANK[a.grade]);
  return {
    value: { ...base, noTsunami: !hasTsunami, cancelled: hasTsunami && areas.length === 0, withdrawn: false, areas },
  };
}

function stationOf(station: Element, area: string, offshore: boolean): TsunamiStationRecord {
  return {
    code: textAt(station, "Code"),
    name: textAt(station, "Name"),
    area,
    offshore,
    sensor: textAt(station, "Sensor"),
  };
}

// The stations of every item of a section, each with the values `read` gives.
function sectionStations<T>(
  tsunami: Element,
  section: string,
  offshore: boolean,
  read: (station: Element) => T,
): Array<TsunamiStationRecord & T> {
  const out: Array<TsunamiStationRecord & T> = [];
  for (const item of childrenNamed(firstChild(tsunami, section), "Item", MAX_ITEMS)) {
    const area = textAt(item, "Area/Name");
    for (const station of childrenNamed(item, "Station", MAX_STATIONS)) {
      if (out.length >= MAX_STATIONS) return out;
      out.push({ ...stationOf(station, area, offshore), ...read(station) });
    }
  }
  return out;
}

function readTsunamiDetails(record: DmdataReportRecord, root: Element): TsunamiDetails | null {
  if (!DETAIL_TYPES.has(record.type) || record.test || !record.issuedAt) return null;
  const { control, head, body } = partsOf(root);
  const details: TsunamiDetails = {
    id: `dmdata:${record.delivery.id}`,
    type: record.type,
    publishedAt: isoOrNull(textAt(control, "DateTime")),
    issuedAt: record.issuedAt,
    eventIds: eventIdsOf(head),
    withdrawn: record.cancelled,
    forecasts: [],
    arrivals: [],
    observations: [],
    estimates: [],
  };
  if (record.cancelled) return details;
  const tsunami = firstChild(body, "Tsunami");
  if (!tsunami) return null;
  const offshore = record.type === "VTSE52";
  const issuedAt = record.issuedAt;
  for (const item of childrenNamed(firstChild(tsunami, "Forecast"), "Item", MAX_ITEMS)) {
    details.arrivals.push({ name: textAt(item, "Area/Name"), first: readWaveHeight(firstChild(item, "FirstHeight")) });
  }
  details.forecasts = sectionStations(tsunami, "Forecast", offshore, (station) => ({
    forecast: {
      first: readWaveHeight(firstChild(station, "FirstHeight")),
      highTide: isoOrNull(textAt(station, "HighTideDateTime")),
      issuedAt,
    },
  }));
  details.observations = sectionStations(tsunami, "Observation", offshore, (station) => ({
    observation: {
      first: readWaveHeight(firstChild(station, "FirstHeight")),
      maximum: readWaveHeight(firstChild(station, "MaxHeight")),
      issuedAt,
    },
  }));
  for (const item of childrenNamed(firstChild(tsunami, "Estimation"), "Item", MAX_ITEMS)) {
    details.estimates.push({
      code: textAt(item, "Area/Code"),
      name: textAt(item, "Area/Name"),
      first: readWaveHeight(firstChild(item, "FirstHeight")),
      maximum: readWaveHeight(firstChild(item, "MaxHeight")),
    });
  }
  return details;
}

// Attaches `tsunami` and `tsunamiDetails` to the tsunami reports.
function attachTsunamiRecords(record: DmdataReportRecord, root: Element): void {
  const bulletin = readTsunamiBulletin(record, root);
  if (bulletin && "error" in bulletin) record.error = bulletin.error;
  else if (bulletin) record.tsunami = bulletin.value;
  const details = readTsunamiDetails(record, root);
  if (details) record.tsunamiDetails = details;
}

addReportExtension(attachTsunamiRecords);

// The bulletin in force after a report: an unreadable one keeps the previous.
export function bulletinInForce(previous: TsunamiBulletin | null, record: DmdataReportRecord): TsunamiBulletin | null {
  if (record.error || !record.tsunami) return previous;
  return record.tsunami;
}

// A bulletin's tsunami level: 4 major warning, 3 warning, 2 watch, 1 forecast, 0 none.
export function tsunamiLevel(bulletin: TsunamiBulletin | null | undefined): number {
  let level = 0;
  for (const area of bulletin?.areas ?? []) level = Math.max(level, TSUNAMI_GRADE_RANK[area.grade] ?? 0);
  return level;
}
