// The details of one catalogue report: its own focal solutions, felt count and
// quality, completed from its detail document when it has one (USGS: the
// event's GeoJSON with its products; CWA: the report with the towns' grades).
// The document is fetched like a direct source: checked address, 11 s, 4 MiB.

import { translateText, type TextKey } from "@/i18n/text-tables";
import { CATALOGUE_TEXTS, CWA_GRADES, readMechanisms, readQuality } from "./catalogue-parsers";
import { decodeBody, defaultCatalogueRequest, type CatalogueRequest } from "./catalogue-fetch";
import { DIRECT_ADDRESS_LIMIT_MS } from "./catalogue-loader";
import type { CatalogueReport, FocalMechanism, ReportQuality } from "./catalogue-report";
import { readNumber, readText } from "./catalogue-report";

export const DETAIL_MISMATCH = "catalogue.detailMismatch" satisfies TextKey;

export interface CatalogueDetail {
  mechanisms: FocalMechanism[];
  intensityAreas: Array<{ name: string; intensity: string }>;
  feltReports: number | null;
  quality: ReportQuality | null;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

function checkId(document: Record<string, unknown>, report: CatalogueReport): void {
  if (readText(document.id) !== report.sourceEventId) throw new Error(translateText(DETAIL_MISMATCH));
}

// Towns of every county with a valid grade, strongest first.
function cwaIntensityAreas(list: unknown): CatalogueDetail["intensityAreas"] {
  if (!isObject(list)) return [];
  const areas: Array<{ name: string; intensity: string; rank: number }> = [];
  for (const [county, entry] of Object.entries(list)) {
    if (!isObject(entry) || !isObject(entry.town)) continue;
    for (const [town, value] of Object.entries(entry.town)) {
      const level = isObject(value) && Number.isInteger(value.int) ? (value.int as number) : -1;
      const grade = CWA_GRADES[level];
      if (grade === undefined) continue;
      areas.push({ name: `${county} · ${town}`, intensity: grade, rank: level });
    }
  }
  return areas.sort((a, b) => b.rank - a.rank).map(({ name, intensity }) => ({ name, intensity }));
}

export async function loadCatalogueDetail(
  report: CatalogueReport,
  signal: AbortSignal,
  request: CatalogueRequest = defaultCatalogueRequest,
): Promise<CatalogueDetail> {
  const detail: CatalogueDetail = {
    mechanisms: report.mechanisms ?? [],
    intensityAreas: [],
    feltReports: report.feltReports ?? null,
    quality: report.quality ?? null,
  };
  if (!report.detailUrl) return detail;
  const body = await request(report.detailUrl, signal, DIRECT_ADDRESS_LIMIT_MS);
  let document: unknown;
  try {
    document = JSON.parse(decodeBody(body));
  } catch {
    throw new Error(CATALOGUE_TEXTS.format);
  }
  if (!isObject(document)) throw new Error(CATALOGUE_TEXTS.format);
  if (report.source === "usgs") {
    checkId(document, report);
    const properties = isObject(document.properties) ? document.properties : {};
    const mechanisms = readMechanisms(properties.products);
    return {
      ...detail,
      mechanisms: mechanisms.length > 0 ? mechanisms : detail.mechanisms,
      feltReports: readNumber(properties.felt) ?? detail.feltReports,
      quality: readQuality(properties) ?? detail.quality,
    };
  }
  if (report.source === "cwa") {
    checkId(document, report);
    return { ...detail, intensityAreas: cwaIntensityAreas(document.list) };
  }
  return detail;
}
