// Parsers of the agencies' answers into catalogue reports. Each throws an
// Error with the user-facing text when the answer is not what the agency
// publishes; single malformed entries are skipped, never fatal.

import {
  buildReport,
  httpsOnly,
  readNumber,
  readText,
  readTime,
  revisionMs,
  UNKNOWN_PLACE,
  VERY_SHALLOW_PATTERN,
  type CatalogueReport,
  type FocalMechanism,
  type NodalPlane,
  type ReportStatus,
  type SourceIdentity,
} from "./catalogue-report";
import { parseHtmlCatalogue } from "./catalogue-html-parsers";
import { CATALOGUE_HOMEPAGES, catalogueSource, type ManifestFormat } from "./catalogue-sources";

export const CATALOGUE_TEXTS = Object.freeze({
  format: "地震目录格式异常",
  hkoFormat: "香港天文台报告格式异常",
  hkoPosition: "香港天文台报告缺少有效震源参数",
  cwaFormat: "台湾气象署目录格式异常",
  fdsnFormat: "FDSN 地震目录格式异常",
  xmlFormat: "地震目录 XML 格式异常",
  bgsFormat: "BGS 地震目录格式异常",
  bmkgFormat: "BMKG 地震目录格式异常",
  htmlEmpty: "网页中未找到有效地震报告，页面结构可能已变更",
  krdaeFormat: "KOERI 地震目录格式异常",
  historicNote: "历史预警记录，非正式地震目录。",
});

const MANIFEST_REPORT_LIMIT = 200;

function identity(id: string): SourceIdentity {
  const source = catalogueSource(id);
  return { id, label: source?.label ?? id, provider: source?.provider ?? id };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function compact<T>(items: Array<T | null>): T[] {
  return items.filter((item): item is T => item !== null);
}

// ---------------------------------------------------------------- Wolfx lists

const wolfxNumber = (value: unknown): number | null =>
  typeof value === "number" ? readNumber(value) : readNumber(String(value ?? "").replace(/[^0-9.+-]/g, ""));
const depthUnknownPlace = /^(震源)?(調査中|調查中|调查中)$/;

function wolfxEntries(message: Record<string, unknown>): Array<[string, Record<string, unknown>]> {
  return Object.entries(message)
    .filter((entry): entry is [string, Record<string, unknown>] => /^no\d+$/i.test(entry[0]) && isObject(entry[1]))
    .sort((a, b) => Number(a[0].slice(2)) - Number(b[0].slice(2)));
}

// One Wolfx list message (CENC or JMA). An entry without `md5` or `EventID`
// gets an id from its time and place only: the entry's position in the list
// changes with every newer quake, so it is no part of the id.
export function parseWolfxList(sourceId: "cenc" | "jma", message: Record<string, unknown>): CatalogueReport[] {
  const zone = sourceId === "cenc" ? "+08:00" : "+09:00";
  const reports = wolfxEntries(message).map(([, entry]) => {
    const full = readText(entry.time_full);
    const short = readText(entry.time);
    const raw = full ?? short;
    const occurredAt = raw ? readTime(raw.replace(/\//g, "-"), zone) : null;
    const shown = short && (!full || /:00(\s*(Z|[+-]\d{2}:?\d{2}))?$/i.test(full)) ? short : full ?? short ?? "";
    const secondPrecision = /\d{1,2}:\d{2}:\d{2}/.test(shown);
    const place = readText(entry.location) ?? UNKNOWN_PLACE;
    const depthText = String(entry.depth ?? "");
    const veryShallow = VERY_SHALLOW_PATTERN.test(depthText);
    const depthUnknown = sourceId === "jma" && depthUnknownPlace.test(place);
    const latitude = wolfxNumber(entry.latitude);
    const longitude = wolfxNumber(entry.longitude);
    const md5 = readText(entry.md5);
    const eventId = readText(entry.EventID);
    const key = md5 ?? eventId ?? (occurredAt ? `${occurredAt}-${latitude}-${longitude}` : null);
    return buildReport(identity(sourceId), {
      sourceEventId: eventId ?? key,
      id: key ? `${sourceId}-${key}` : undefined,
      occurredAt,
      latitude,
      longitude,
      place,
      magnitude: wolfxNumber(entry.magnitude),
      depthKm: depthUnknown ? null : veryShallow ? 0 : wolfxNumber(entry.depth),
      extra: {
        ...(secondPrecision ? {} : { timePrecisionSeconds: 60 }),
        ...(veryShallow && !depthUnknown ? { depthCondition: "very-shallow" as const } : {}),
        status: readText(entry.type) === "automatic" ? "automatic" : "reviewed",
        intensity: readText(sourceId === "cenc" ? entry.intensity : entry.shindo),
        intensityScale: sourceId === "cenc" ? "china" : "jma",
        ...(sourceId === "jma" ? { tsunamiInfo: readText(entry.info) } : {}),
      },
    });
  });
  return compact(reports);
}

// ---------------------------------------------------------------- GeoJSON

const MECHANISM_PRODUCTS = ["moment-tensor", "focal-mechanism"];
const TENSOR = ["mrr", "mtt", "mpp", "mrt", "mrp", "mtp"] as const;

function plane(properties: Record<string, unknown>, index: number): NodalPlane | null {
  const strike = readNumber(properties[`nodal-plane-${index}-strike`]);
  const dip = readNumber(properties[`nodal-plane-${index}-dip`]);
  const rake = readNumber(properties[`nodal-plane-${index}-rake`]);
  if (strike === null || dip === null || rake === null) return null;
  if (strike < 0 || strike > 360 || dip < 0 || dip > 90 || rake < -180 || rake > 180) return null;
  return { strike, dip, rake };
}

// Focal solutions of a USGS products object, most preferred first.
export function readMechanisms(products: unknown): FocalMechanism[] {
  if (!isObject(products)) return [];
  const entries = MECHANISM_PRODUCTS.flatMap((type) => {
    const list = products[type];
    return Array.isArray(list) ? list.filter(isObject).map((product) => ({ type, product })) : [];
  }).filter(({ product }) => product.status !== "DELETE");
  entries.sort((a, b) => (readNumber(b.product.preferredWeight) ?? 0) - (readNumber(a.product.preferredWeight) ?? 0));
  return compact(
    entries.map(({ type, product }) => {
      const properties = isObject(product.properties) ? product.properties : {};
      const planes = compact([plane(properties, 1), plane(properties, 2)]);
      const tensor: FocalMechanism["tensor"] = {};
      for (const component of TENSOR) {
        const value = properties[`tensor-${component}`];
        const number = readNumber(value);
        if (number !== null) tensor[component] = number;
      }
      if (planes.length === 0 && Object.keys(tensor).length === 0) return null;
      return {
        agency: (readText(product.source) ?? "USGS").toUpperCase(),
        method: readText(properties["derived-magnitude-type"]) ?? readText(properties["beachball-type"]) ?? type,
        updatedAt: readTime(product.updateTime),
        magnitude: readNumber(properties["derived-magnitude"]),
        scalarMoment: readNumber(properties["scalar-moment"]),
        depthKm: readNumber(properties["derived-depth"]),
        planes,
        tensor,
      };
    }),
  );
}

export function readQuality(properties: Record<string, unknown>): CatalogueReport["quality"] {
  return { stations: readNumber(properties.nst), rms: readNumber(properties.rms), gap: readNumber(properties.gap) };
}

// A USGS feature with its detail address (all of them in practice), built in
// one literal with the fields in the order the general path adds them: a
// report that grows field by field is copied as it grows, and a USGS week
// holds thousands.
function usgsReport(
  source: SourceIdentity,
  sourceEventId: string | null,
  occurredAt: string | null,
  coordinates: unknown[],
  properties: Record<string, unknown>,
  detailUrl: string,
): CatalogueReport | null {
  const latitude = readNumber(coordinates[1]);
  const longitude = readNumber(coordinates[0]);
  if (!sourceEventId || !occurredAt) return null;
  if (latitude === null || longitude === null || Math.abs(latitude) > 90 || Math.abs(longitude) > 180) return null;
  const magnitude = readNumber(properties.mag);
  const depth = readNumber(coordinates[2]);
  const report: CatalogueReport = {
    id: `${source.id}-${sourceEventId}`,
    sourceEventId,
    source: source.id,
    sourceLabel: source.label,
    provider: source.provider,
    occurredAt,
    latitude,
    longitude,
    place: readText(properties.place ?? properties.flynn_region) ?? UNKNOWN_PLACE,
    magnitude: magnitude !== null && Math.abs(magnitude) <= 99.9 ? magnitude : null,
    magnitudeType: readText(properties.magType ?? properties.magtype),
    depthKm: depth !== null && depth >= 0 && depth <= 1000 ? depth : null,
    intensity: null,
    intensityScale: "china",
    status: properties.status === "automatic" ? "automatic" : "reviewed",
    updatedAt: readTime(properties.updated) ?? readTime(properties.lastupdate) ?? occurredAt,
    sourceUrl: httpsOnly(properties.url) ?? CATALOGUE_HOMEPAGES.usgs,
    detailUrl,
    feltReports: readNumber(properties.felt),
    quality: readQuality(properties),
  };
  if (typeof properties.mmi === "number" && Number.isFinite(properties.mmi)) {
    report.reportedIntensity = { value: String(properties.mmi), scale: "MMI", kind: "estimated" };
  }
  if (properties.products !== undefined) {
    const mechanisms = readMechanisms(properties.products);
    if (mechanisms.length > 0) report.mechanisms = mechanisms;
  }
  return report;
}

const EMSC_EVENT_PAGE = `${CATALOGUE_HOMEPAGES.emsc.replace(/\/$/, "")}/eventdetails.html?unid=`;

// One pass over the features, the agency looked up once: a USGS week holds
// thousands of them.
export function parseGeoJson(sourceId: "usgs" | "emsc", body: unknown): CatalogueReport[] {
  const features = isObject(body) ? body.features : undefined;
  if (!Array.isArray(features)) throw new Error(CATALOGUE_TEXTS.format);
  const source = identity(sourceId);
  const usgs = sourceId === "usgs";
  const reports: CatalogueReport[] = [];
  // An indexed loop: this one runs once per answer over thousands of features,
  // mostly before it is optimised, and an iterator there allocates a result per step.
  for (let i = 0; i < features.length; i += 1) {
    const feature: unknown = features[i];
    if (!isObject(feature)) continue;
    const properties = isObject(feature.properties) ? feature.properties : {};
    const coordinates = isObject(feature.geometry) ? feature.geometry.coordinates : undefined;
    if (!Array.isArray(coordinates) || coordinates.length < 2) continue;
    if (usgs ? properties.type !== "earthquake" : properties.evtype !== undefined && properties.evtype !== "ke" && properties.evtype !== "se") continue;
    const occurredAt = readTime(properties.time);
    const id = readText(feature.id);
    const detail = usgs ? readText(properties.detail) : null;
    if (detail) {
      const report = usgsReport(source, id, occurredAt, coordinates, properties, detail);
      if (report) reports.push(report);
      continue;
    }
    const report = buildReport(source, {
      sourceEventId: id,
      occurredAt,
      latitude: coordinates[1],
      longitude: coordinates[0],
      place: properties.place ?? properties.flynn_region,
      magnitude: properties.mag,
      magnitudeType: properties.magType ?? properties.magtype,
      depthKm: usgs ? coordinates[2] : properties.depth,
    });
    if (!report) continue;
    report.updatedAt = readTime(properties.updated) ?? readTime(properties.lastupdate) ?? occurredAt;
    report.status = properties.status === "automatic" ? "automatic" : "reviewed";
    if (usgs) {
      report.sourceUrl = httpsOnly(properties.url) ?? CATALOGUE_HOMEPAGES.usgs;
      const detail = readText(properties.detail);
      if (detail) report.detailUrl = detail;
      report.feltReports = readNumber(properties.felt);
      report.quality = readQuality(properties);
      if (typeof properties.mmi === "number" && Number.isFinite(properties.mmi)) {
        report.reportedIntensity = { value: String(properties.mmi), scale: "MMI", kind: "estimated" };
      }
      if (properties.products !== undefined) {
        const mechanisms = readMechanisms(properties.products);
        if (mechanisms.length > 0) report.mechanisms = mechanisms;
      }
    } else {
      report.sourceUrl = `${EMSC_EVENT_PAGE}${encodeURIComponent(id ?? "")}`;
    }
    reports.push(report);
  }
  return reports;
}

// ---------------------------------------------------------------- HKO, CWA

export function parseHko(body: unknown): CatalogueReport[] {
  if (!isObject(body) || Object.keys(body).length === 0 || "message" in body || "error" in body) {
    throw new Error(CATALOGUE_TEXTS.hkoFormat);
  }
  if (body.ptime === undefined && body.updateTime !== undefined) return [];
  const report = buildReport(identity("hko"), {
    sourceEventId: body.ptime,
    occurredAt: readTime(body.ptime),
    latitude: body.lat,
    longitude: body.lon,
    place: body.region,
    magnitude: body.mag,
    extra: {
      status: "reviewed",
      updatedAt: readTime(body.updateTime),
      timePrecisionSeconds: 60,
      ...(readText(body.details) ? { narrative: readText(body.details)! } : {}),
      ...(readText(body.intensity)
        ? { reportedIntensity: { value: readText(body.intensity)!, scale: "MMI" as const, kind: "observed" as const } }
        : {}),
      sourceUrl: `${new URL(CATALOGUE_HOMEPAGES.hko).origin}/sc/gts/equake/eqpress.htm`,
    },
  });
  if (!report) throw new Error(CATALOGUE_TEXTS.hkoPosition);
  return [report];
}

export const CWA_GRADES = ["0", "1", "2", "3", "4", "5弱", "5强", "6弱", "6强", "7"] as const;

export function parseCwa(body: unknown, mirror: string): CatalogueReport[] {
  if (!Array.isArray(body)) throw new Error(CATALOGUE_TEXTS.cwaFormat);
  return compact(
    body.map((item) => {
      if (!isObject(item)) return null;
      const id = readText(item.id);
      const grade = Number.isInteger(item.int) ? CWA_GRADES[item.int as number] : undefined;
      return buildReport(identity("cwa"), {
        sourceEventId: id,
        occurredAt: readTime(item.time, "+08:00"),
        latitude: item.lat,
        longitude: item.lon,
        place: item.loc,
        magnitude: item.mag,
        magnitudeType: "ML",
        depthKm: item.depth,
        extra: {
          status: "reviewed",
          ...(readText(item.md5) ? { revisionKey: readText(item.md5)! } : {}),
          ...(grade ? { reportedIntensity: { value: grade, scale: "CWA" as const, kind: "observed" as const } } : {}),
          sourceUrl: CATALOGUE_HOMEPAGES.cwa,
          detailUrl: `${mirror}/api/v2/eq/report/${encodeURIComponent(id ?? "")}`,
        },
      });
    }),
  );
}

// ---------------------------------------------------------------- FDSN text

const FDSN_TYPES = new Set([
  "", "earthquake", "induced earthquake", "induced or triggered event", "induced event", "known earthquake", "suspected earthquake",
]);

export function parseFdsnText(sourceId: string, text: string): CatalogueReport[] {
  if (text.trim() === "") return [];
  const lines = text.split(/\r?\n/);
  const header = lines[0] ?? "";
  if (!/^#\s*EventID\s*\|/i.test(header)) throw new Error(CATALOGUE_TEXTS.fdsnFormat);
  const typeColumn = header.replace(/^#/, "").split("|").findIndex((name) => name.trim().toLowerCase() === "eventtype");
  return compact(
    lines.slice(1).map((line) => {
      if (line.trim() === "" || line.startsWith("#")) return null;
      const columns = line.split("|");
      if (columns.length < 13) return null;
      if (typeColumn >= 0 && !FDSN_TYPES.has((columns[typeColumn] ?? "").trim().toLowerCase())) return null;
      return buildReport(identity(sourceId), {
        sourceEventId: columns[0],
        occurredAt: readTime(columns[1]?.trim()),
        latitude: columns[2],
        longitude: columns[3],
        depthKm: columns[4],
        magnitudeType: columns[9],
        magnitude: columns[10],
        place: columns[12],
      });
    }),
  );
}

// ---------------------------------------------------------------- JSON manifest sources

function jsonList(format: "ga" | "geonet" | "icl" | "scea" | "kndc", body: unknown): unknown[] {
  if (isObject(body) && ("errors" in body || ("code" in body && body.code !== 0))) throw new Error(CATALOGUE_TEXTS.format);
  const list = format === "kndc" ? body : isObject(body) ? (format === "ga" || format === "geonet" ? body.features : body.data) : undefined;
  if (!Array.isArray(list)) throw new Error(CATALOGUE_TEXTS.format);
  return list;
}

function featureParts(item: unknown): { properties: Record<string, unknown>; coordinates: unknown[] | null } {
  const feature = isObject(item) ? item : {};
  const properties = isObject(feature.properties) ? feature.properties : {};
  const coordinates = isObject(feature.geometry) && Array.isArray(feature.geometry.coordinates) ? feature.geometry.coordinates : null;
  return { properties, coordinates };
}

const GA_REVIEWED = new Set(["confirmed", "reviewed", "final", "finl"]);

function parseJsonSource(format: "ga" | "geonet" | "icl" | "scea" | "kndc", body: unknown, nowMs: number): CatalogueReport[] {
  const list = jsonList(format, body);
  const source = identity(format);
  return compact(
    list.map((item) => {
      if (format === "ga") {
        const { properties, coordinates } = featureParts(item);
        if (properties.display_flag !== "Y") return null;
        const occurredAt = readTime(properties.origin_time);
        if (occurredAt && Date.parse(occurredAt) > nowMs + 60_000) return null;
        const status: ReportStatus =
          properties.evaluation_mode === "automatic"
            ? "automatic"
            : GA_REVIEWED.has(String(properties.evaluation_status ?? "").toLowerCase()) ? "reviewed" : "unknown";
        return buildReport(source, {
          sourceEventId: properties.earthquake_id,
          occurredAt,
          latitude: properties.latitude ?? coordinates?.[1],
          longitude: properties.longitude ?? coordinates?.[0],
          place: properties.description,
          magnitude: properties.preferred_magnitude,
          magnitudeType: properties.preferred_magnitude_type,
          depthKm: properties.depth,
          extra: { status, updatedAt: readTime(properties.event_modification_time) },
        });
      }
      if (format === "geonet") {
        const { properties, coordinates } = featureParts(item);
        if (!coordinates || properties.quality === "deleted") return null;
        const id = readText(properties.publicID);
        return buildReport(source, {
          sourceEventId: id,
          occurredAt: readTime(properties.time),
          latitude: coordinates[1],
          longitude: coordinates[0],
          place: properties.locality,
          magnitude: properties.magnitude,
          depthKm: properties.depth,
          extra: {
            status: properties.quality === "automatic" ? "automatic" : properties.quality === "best" ? "reviewed" : "unknown",
            sourceUrl: `https://www.geonet.org.nz/earthquake/${encodeURIComponent(id ?? "")}`,
          },
        });
      }
      const entry = isObject(item) ? item : {};
      if (format === "kndc") {
        const epoch = readNumber(entry.epochtime);
        return buildReport(source, {
          sourceEventId: entry.id,
          occurredAt: epoch === null ? null : readTime(epoch * 1000),
          latitude: entry.lat,
          longitude: entry.lon,
          place: entry.gregion ?? entry.sregion,
          depthKm: entry.depth,
          magnitude: entry.mb,
          magnitudeType: readNumber(entry.mb) !== null ? "mb" : null,
        });
      }
      const icl = format === "icl";
      return buildReport(source, {
        sourceEventId: entry.eventId,
        occurredAt: readTime(icl ? entry.startAt : entry.shockTime, "+08:00"),
        latitude: entry.latitude,
        longitude: entry.longitude,
        place: icl ? entry.epicenter : entry.placeName,
        magnitude: entry.magnitude,
        depthKm: entry.depth,
        extra: {
          status: "automatic",
          narrative: CATALOGUE_TEXTS.historicNote,
          updatedAt: icl ? readTime(entry.updateAt, "+08:00") : readTime(entry.createTimeMs) ?? readTime(entry.createTime, "+08:00"),
        },
      });
    }),
  );
}

// ---------------------------------------------------------------- XML

export function parseXmlDocument(text: string): Document {
  if (/<!DOCTYPE|<!ENTITY/i.test(text)) throw new Error(CATALOGUE_TEXTS.xmlFormat);
  const document = new DOMParser().parseFromString(text, "application/xml");
  if (document.getElementsByTagName("parsererror").length > 0 || !document.documentElement) {
    throw new Error(CATALOGUE_TEXTS.xmlFormat);
  }
  return document;
}

function childText(element: Element, name: string): string | null {
  for (const child of Array.from(element.children)) {
    if (child.localName === name) return readText(child.textContent);
  }
  return null;
}

function descriptionField(description: string, label: string): string | null {
  const start = description.indexOf(label);
  if (start < 0) return null;
  const rest = description.slice(start + label.length);
  const end = rest.indexOf(";");
  return readText(end < 0 ? rest : rest.slice(0, end));
}

function leadingNumber(text: string | null): number | null {
  const match = /[-+]?\d+(\.\d+)?/.exec(text ?? "");
  return match ? Number(match[0]) : null;
}

export function parseBgs(text: string): CatalogueReport[] {
  const document = parseXmlDocument(text);
  const channel = document.documentElement.localName === "rss" ? Array.from(document.documentElement.children).find((c) => c.localName === "channel") : undefined;
  if (!channel) throw new Error(CATALOGUE_TEXTS.bgsFormat);
  const items = Array.from(channel.children).filter((child) => child.localName === "item");
  return compact(
    items.map((item) => {
      if (childText(item, "category") !== "EQUK") return null;
      const description = childText(item, "description") ?? "";
      const link = childText(item, "link");
      const originText = descriptionField(description, "Origin date/time:");
      const origin = originText ? Date.parse(`${originText.replace(/\s*(GMT|UTC)\s*$/i, "")} GMT`) : Number.NaN;
      return buildReport(identity("bgs"), {
        sourceEventId: link,
        id: link ? `bgs-${link}` : undefined,
        occurredAt: Number.isFinite(origin) ? new Date(origin).toISOString() : null,
        latitude: childText(item, "lat"),
        longitude: childText(item, "long"),
        place: descriptionField(description, "Location:"),
        depthKm: leadingNumber(descriptionField(description, "Depth:")),
        magnitude: leadingNumber(descriptionField(description, "Magnitude:")),
        extra: { ...(link ? { sourceUrl: link.replace(/^http:/i, "https:") } : {}) },
      });
    }),
  );
}

export function parseBmkg(text: string): CatalogueReport[] {
  const document = parseXmlDocument(text);
  if (document.documentElement.localName !== "alert") throw new Error(CATALOGUE_TEXTS.bmkgFormat);
  const infos = Array.from(document.getElementsByTagName("info"));
  return compact(
    infos.map((info) => {
      const eventId = childText(info, "eventid");
      const match = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})$/.exec(eventId ?? "");
      const point = Array.from(info.getElementsByTagName("point"))[0];
      const coordinates = point ? childText(point, "coordinates")?.split(",") ?? [] : [];
      return buildReport(identity("bmkg"), {
        sourceEventId: eventId,
        occurredAt: match ? readTime(`${match[1]}-${match[2]}-${match[3]}T${match[4]}:${match[5]}:${match[6]}+07:00`) : null,
        longitude: coordinates[0],
        latitude: coordinates[1],
        place: childText(info, "area"),
        magnitude: childText(info, "magnitude"),
        depthKm: leadingNumber(childText(info, "depth")),
        extra: { ...(childText(info, "description") ? { narrative: childText(info, "description")! } : {}) },
      });
    }),
  );
}

// ---------------------------------------------------------------- manifest dispatch

// One report per id (the latest revision wins; the later of a tie), newest first, at most 200.
function reduceManifestReports(reports: CatalogueReport[], homepage: string): CatalogueReport[] {
  const byId = new Map<string, CatalogueReport>();
  for (const report of reports) {
    const held = byId.get(report.id);
    if (!held || revisionMs(report) >= revisionMs(held)) byId.set(report.id, report);
  }
  return [...byId.values()]
    .map((report) => ({ ...report, sourceUrl: report.sourceUrl ?? homepage }))
    .sort((a, b) => Date.parse(b.occurredAt) - Date.parse(a.occurredAt))
    .slice(0, MANIFEST_REPORT_LIMIT);
}

function parseJsonBody(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(CATALOGUE_TEXTS.format);
  }
}

export function parseManifestBody(sourceId: string, format: ManifestFormat, text: string, nowMs: number): CatalogueReport[] {
  const source = catalogueSource(sourceId);
  let reports: CatalogueReport[];
  switch (format) {
    case "fdsn": reports = parseFdsnText(sourceId, text); break;
    case "bgs": reports = parseBgs(text); break;
    case "bmkg": reports = parseBmkg(text); break;
    case "ga": case "geonet": case "icl": case "scea": case "kndc":
      reports = parseJsonSource(format, parseJsonBody(text), nowMs);
      break;
    default:
      reports = parseHtmlCatalogue(format, text, identity(sourceId), source?.homepage ?? "");
  }
  return reduceManifestReports(reports, source?.homepage ?? "");
}
