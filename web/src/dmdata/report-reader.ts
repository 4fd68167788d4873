// Reads one DMDATA telegram into the record the information page and the
// stores work with. A telegram that cannot be read still gives a record: it
// carries its error text and the raw body stays available.
//
// XML is parsed with the page's DOMParser. A DOCTYPE or ENTITY declaration is
// refused before parsing, so no document can make the parser expand entities.

import type { TextRef } from "@/i18n/text-error";
import {
  DMDATA_FIELD_LABELS,
  telegramFamily,
  telegramTitle,
  type DmdataCatalogueReport,
  type DmdataDelivery,
  type DmdataField,
  type DmdataHypocentre,
  type DmdataIntensityArea,
  type DmdataIntensitySummary,
  type DmdataObservation,
  type DmdataReportRecord,
} from "./dmdata-types";
import { attributeOf, childElements, descendants, elementAt, firstChild, nameOf, textAt, textOf } from "./xml-elements";

export const UNSUPPORTED_BINARY: TextRef = Object.freeze({ key: "dmdata.error.unsupportedBinary" });
const UNKNOWN_VALUE = "未知";
const PLACE_PENDING = "震中位置待定";
const DMDATA_CATALOGUE_LABEL = "日本气象厅 · dmdata";
const DMDATA_PROVIDER = "DMDATA.JP";

// Bounds on what one telegram may add to the page.
const MAX_FIELDS = 4000;
const MAX_AREAS = 2000;
const MAX_OBSERVATIONS = 4000;
const MAX_NARRATIVE = 200;
const MAX_DEPTH = 48;

const DECLARATION = /<!\s*(DOCTYPE|ENTITY)/i;
const NAMED_BY_NAME = new Set(["Station", "Area", "Pref"]);

function isoOrNull(text: string | null | undefined): string | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null;
}

// 弱 is written "-", 強 (or 强) "+"; an empty value is "未知".
function normalizeIntensity(text: string): string {
  const trimmed = text.trim();
  if (!trimmed) return UNKNOWN_VALUE;
  return trimmed.replace(/弱/g, "-").replace(/[強强]/g, "+");
}

function labelOf(element: Element): string {
  const name = nameOf(element);
  let label = DMDATA_FIELD_LABELS[name] ?? (attributeOf(element, "type") || name);
  const band = attributeOf(element, "PeriodicBand");
  if (band) label += `（${band}${attributeOf(element, "PeriodUnit")}）`;
  return label;
}

// JMA writes "NaN" for a number it cannot give (a tsunami height, a magnitude);
// the element's description or condition then says why.
const NOT_A_NUMBER = "NaN";

function valueOf(element: Element): string {
  const text = textOf(element);
  const unknownNumber = text === NOT_A_NUMBER;
  let value = unknownNumber ? "" : text;
  if (!value) {
    value =
      attributeOf(element, "description") ||
      attributeOf(element, "condition") ||
      attributeOf(element, "status") ||
      ["rank", "rank2", "change", "refID"]
        .map((name) => attributeOf(element, name))
        .filter((text) => text !== "")
        .join("，") ||
      UNKNOWN_VALUE;
  }
  const unit = attributeOf(element, "unit");
  if (unit && unit !== "0" && !unknownNumber) value += ` ${unit}`;
  const condition = attributeOf(element, "condition");
  if (condition && !value.includes(condition)) value += `（${condition}）`;
  return value;
}

// Every leaf below `root` as {label, value}; the label is the path of the
// ancestors' labels, a station, area or prefecture standing for its name.
function flatten(root: Element, skip: readonly string[] = []): DmdataField[] {
  const out: DmdataField[] = [];
  const walk = (element: Element, path: string[], depth: number) => {
    if (depth > MAX_DEPTH) return;
    for (const child of childElements(element)) {
      if (out.length >= MAX_FIELDS) return;
      if (depth === 0 && skip.includes(nameOf(child))) continue;
      const label = labelOf(child);
      if (childElements(child).length > 0) {
        const segment = NAMED_BY_NAME.has(nameOf(child)) ? textAt(child, "Name") || label : label;
        walk(child, [...path, segment], depth + 1);
      } else {
        out.push({ label: [...path, label].join(" · "), value: valueOf(child) });
      }
    }
  };
  walk(root, [], 0);
  return out;
}

function narrativeOf(body: Element): string[] {
  const texts: string[] = [];
  for (const element of descendants(body, ["Text", "Comment", "NextAdvisory"], MAX_NARRATIVE * 4)) {
    if (childElements(element).length > 0) continue;
    const text = textOf(element);
    if (text && !texts.includes(text)) texts.push(text);
    if (texts.length >= MAX_NARRATIVE) break;
  }
  return texts;
}

// "From", "From～To" or "From 以上" of a ForecastInt-like element.
function rangeOf(element: Element | null): { text: string | null; open: boolean } {
  if (!element) return { text: null, open: false };
  const from = textAt(element, "From");
  const to = textAt(element, "To");
  if (to === "over") return { text: `${normalizeIntensity(from)} 以上`, open: true };
  if (from && to && from !== to) return { text: `${normalizeIntensity(from)}～${normalizeIntensity(to)}`, open: false };
  if (from || to) return { text: normalizeIntensity(from || to), open: false };
  return { text: null, open: false };
}

function forecastGradeOf(area: Element): string | undefined {
  const forecast = firstChild(area, "ForecastInt");
  if (!forecast) return undefined;
  const to = textAt(forecast, "To");
  const grade = to && to !== "over" ? to : textAt(forecast, "From");
  return grade ? normalizeIntensity(grade) : undefined;
}

function intensitySummaryOf(body: Element): DmdataIntensitySummary | undefined {
  const forecast = elementAt(body, "Intensity/Forecast");
  const root = forecast ?? elementAt(body, "Intensity/Observation");
  if (!root) return undefined;
  const mode = forecast ? "forecast" : "observed";
  const maximumRange = rangeOf(firstChild(root, "ForecastInt"));
  const longRange = rangeOf(firstChild(root, "ForecastLgInt"));
  const areas: DmdataIntensityArea[] = descendants(root, ["Area"], MAX_AREAS).map((area) => {
    const entry: DmdataIntensityArea = {
      name: textAt(area, "Name") || UNKNOWN_VALUE,
      code: textAt(area, "Code"),
      intensity: rangeOf(firstChild(area, "ForecastInt")).text ?? normalizeIntensity(textAt(area, "MaxInt")),
      longPeriod: rangeOf(firstChild(area, "ForecastLgInt")).text ?? normalizeIntensity(textAt(area, "MaxLgInt")),
      arrival: textAt(area, "ArrivalTime"),
      condition: textAt(area, "Condition"),
      warning: textAt(area, "Category/Kind/Name"),
    };
    if (mode === "forecast") {
      const grade = forecastGradeOf(area);
      if (grade) entry.forecastGrade = grade;
    }
    return entry;
  });
  return {
    mode,
    maximum: maximumRange.text ?? normalizeIntensity(textAt(root, "MaxInt")),
    longPeriod: longRange.text ?? normalizeIntensity(textAt(root, "MaxLgInt")),
    openMaximum: maximumRange.open,
    areas,
  };
}

function observationsOf(body: Element): DmdataObservation[] {
  return descendants(body, ["Station", "IntensityStation"], MAX_OBSERVATIONS).map((station) => ({
    name: textAt(station, "Name"),
    code: textAt(station, "Code"),
    intensity: normalizeIntensity(textAt(station, "Int") || textAt(station, "MaxInt")),
    longPeriod: normalizeIntensity(textAt(station, "LgInt")),
    values: flatten(station, ["Name", "Code"]),
  }));
}

// "+35.7+139.8-10000/": latitude, longitude and, when given, the depth in metres (negative below sea level).
const COORDINATE = /^([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?)?\/$/;

export function parseCoordinate(text: string): { latitude: number; longitude: number; depthMeters: number | null } | null {
  const match = COORDINATE.exec(text.trim());
  if (!match) return null;
  const latitude = Number(match[1]);
  const longitude = Number(match[2]);
  if (!(Math.abs(latitude) <= 90) || !(Math.abs(longitude) <= 180)) return null;
  return { latitude, longitude, depthMeters: match[3] === undefined ? null : Number(match[3]) };
}

// The hypocentre of Body/Earthquake, for any telegram that has one.
function hypocentreOf(body: Element): DmdataHypocentre | null {
  const earthquake = firstChild(body, "Earthquake");
  if (!earthquake) return null;
  const area = elementAt(earthquake, "Hypocenter/Area");
  const coordinateElement = firstChild(area, "Coordinate");
  const coordinate = parseCoordinate(textOf(coordinateElement));
  const magnitudeElement = firstChild(earthquake, "Magnitude");
  const magnitudeText = textOf(magnitudeElement);
  const magnitude = magnitudeText === "" ? Number.NaN : Number(magnitudeText);
  const veryShallow = coordinateElement ? attributeOf(coordinateElement, "description").includes("ごく浅い") : false;
  let depthKm: number | null = coordinate?.depthMeters == null ? null : Math.max(0, -coordinate.depthMeters / 1000);
  if (veryShallow) depthKm = 0;
  return {
    occurredAt: isoOrNull(textAt(earthquake, "OriginTime")),
    place: textAt(area, "Name") || null,
    latitude: coordinate?.latitude ?? null,
    longitude: coordinate?.longitude ?? null,
    depthKm,
    veryShallow,
    magnitude: Number.isFinite(magnitude) && magnitude >= 0 ? magnitude : null,
    magnitudeType: magnitudeElement ? attributeOf(magnitudeElement, "type") || null : null,
  };
}

function catalogueOf(record: DmdataReportRecord, body: Element): DmdataCatalogueReport | null {
  if (record.test || record.cancelled || telegramFamily(record.type) !== "earthquake") return null;
  const hypocentre = record.hypocentre;
  const occurredAt = hypocentre?.occurredAt;
  if (!hypocentre || !occurredAt || hypocentre.latitude === null || hypocentre.longitude === null) return null;
  const summary = record.intensitySummary;
  const observed = summary?.mode === "observed" ? summary : undefined;
  const maximum = textAt(body, "Intensity/Observation/MaxInt");
  const entry: DmdataCatalogueReport = {
    id: `dmdata:${record.eventId || occurredAt}`,
    sourceEventId: record.eventId || occurredAt,
    source: "jma",
    sourceLabel: DMDATA_CATALOGUE_LABEL,
    provider: DMDATA_PROVIDER,
    occurredAt,
    latitude: hypocentre.latitude,
    longitude: hypocentre.longitude,
    place: hypocentre.place || PLACE_PENDING,
    magnitude: hypocentre.magnitude,
    magnitudeType: hypocentre.magnitudeType,
    depthKm: hypocentre.depthKm,
    ...(hypocentre.veryShallow ? { depthCondition: "very-shallow" as const } : {}),
    intensity: maximum ? normalizeIntensity(maximum) : null,
    intensityScale: "jma",
    intensityAreas: (observed?.areas ?? []).map((item) => ({ name: item.name, intensity: item.intensity })),
    tsunamiInfo: textAt(body, "Comments/ForecastComment/Text") || null,
    status: "reviewed",
    updatedAt: record.issuedAt,
    revisionKey: record.delivery.id,
    narrative: record.narrative.join("\n"),
  };
  if (record.type === "VXSE62" && observed) {
    entry.jmaLongPeriod = {
      maximum: observed.longPeriod,
      areas: observed.areas.map((item) => ({ name: item.name, longPeriod: item.longPeriod })),
    };
  }
  return entry;
}

function baseRecord(delivery: DmdataDelivery): DmdataReportRecord {
  const type = typeof delivery.head?.type === "string" ? delivery.head.type : "";
  return {
    delivery,
    type,
    title: telegramTitle(type),
    originalTitle: null,
    eventId: null,
    serial: null,
    issuedAt: isoOrNull(delivery.head?.time),
    test: delivery.head?.test === true,
    cancelled: false,
    correction: false,
    headline: null,
    narrative: [],
    fields: [],
    observations: [],
    hypocentre: null,
    catalogue: null,
    grid: null,
    gridPending: false,
    error: null,
  };
}

// Parses XML text; null when the parser reports an error.
function parseXml(text: string): Document | null {
  try {
    const document = new DOMParser().parseFromString(text, "text/xml");
    if (!document?.documentElement || document.getElementsByTagName("parsererror").length > 0) return null;
    return document;
  } catch {
    return null;
  }
}

// A test drill in a free-text telegram.
const TEST_WORDS = /\bTEST\b|訓練|試験/;

// The hooks that read the tsunami telegrams into the record, when installed.
type ReportExtension = (record: DmdataReportRecord, root: Element) => void;
const extensions: ReportExtension[] = [];

export function addReportExtension(extension: ReportExtension): () => void {
  extensions.push(extension);
  return () => {
    const at = extensions.indexOf(extension);
    if (at >= 0) extensions.splice(at, 1);
  };
}

export function readDmdataReport(delivery: DmdataDelivery): DmdataReportRecord {
  const record = baseRecord(delivery);
  const body = typeof delivery.body === "string" ? delivery.body : "";
  if (delivery.format === "a/n") {
    record.narrative = body.trim() ? [body] : [];
    if (TEST_WORDS.test(body)) record.test = true;
    return record;
  }
  if (delivery.format === "binary") return record;
  if (delivery.format !== "xml") {
    record.error = { key: "dmdata.error.unknownFormat" };
    return record;
  }
  if (DECLARATION.test(body)) {
    record.error = { key: "dmdata.error.xmlDeclaration" };
    return record;
  }
  const document = parseXml(body);
  const root = document?.documentElement ?? null;
  if (!root || nameOf(root) !== "Report") {
    record.error = { key: "dmdata.error.xmlIncomplete" };
    return record;
  }
  const head = firstChild(root, "Head");
  const control = firstChild(root, "Control");
  record.originalTitle = textAt(head, "Title") || textAt(control, "Title") || null;
  record.eventId = textAt(head, "EventID") || null;
  record.serial = textAt(head, "Serial") || null;
  record.issuedAt = isoOrNull(textAt(head, "ReportDateTime")) ?? record.issuedAt;
  const status = textAt(control, "Status");
  if ((status && status !== "通常") || record.type === "VXSE42") record.test = true;
  const infoType = textAt(head, "InfoType");
  record.cancelled = infoType === "取消";
  record.correction = infoType === "訂正";
  record.headline = textAt(head, "Headline/Text") || null;
  const bodyElement = firstChild(root, "Body");
  if (bodyElement) {
    record.narrative = narrativeOf(bodyElement);
    record.fields = flatten(bodyElement);
    if (record.type !== "VXSE47") record.intensitySummary = intensitySummaryOf(bodyElement);
    record.observations = observationsOf(bodyElement);
    record.hypocentre = hypocentreOf(bodyElement);
    record.catalogue = catalogueOf(record, bodyElement);
  }
  for (const extension of extensions) extension(record, root);
  return record;
}
