// The JMA very-shallow check. The Wolfx JMA list gives depth 0 both for a
// very shallow focus and for a plain 0 km; the JMA telegram of the event says
// which. Reports with depth 0 and a JMA event id are looked up in the JMA
// quake index and developer feed, and marked very shallow only when the
// telegram confirms it. Any failure leaves the reports as they were.

import { readDmdataReport } from "@/dmdata/report-reader";
import { getJmaEarthquakeFile } from "@/platform/native";
import { serviceAddresses } from "@/platform/service-config";
import { parseXmlDocument } from "./catalogue-parsers";
import type { CatalogueReport } from "./catalogue-report";

const VERY_SHALLOW_TEXTS = Object.freeze({
  badFile: "Invalid JMA earthquake file",
  badIndex: "Invalid JMA earthquake index",
  badFeed: "Invalid JMA earthquake feed",
});

const VERY_SHALLOW_REPORT_LIMIT = 20;
const WORKERS = 3;
const INDEX_TTL_MS = 30_000;
const XML_TTL_MS = 10 * 60_000;
const CACHE_LIMIT = 64;

const XML_NAME = /^\d{14}_\d{1,6}_VXSE(52|53|61|62)_\d{6}\.xml$/;
const JSON_NAME = /^\d{14}_\d{14}_VXSE(5k|52|53|61|62)_\d+\.json$/;

type JmaFileReader = (file: string) => Promise<string>;

// Reads JMA files through `read`, caching answers by name (30 s for the two
// index files, 10 minutes for telegrams, 64 entries, oldest out first).
function createJmaFileReader(read: JmaFileReader = getJmaEarthquakeFile, now: () => number = Date.now): JmaFileReader {
  const cache = new Map<string, { text: string; until: number }>();
  return async (file) => {
    const index = file === "list.json" || file === "eqvol_l.xml";
    if (!index && !XML_NAME.test(file)) throw new Error(VERY_SHALLOW_TEXTS.badFile);
    const held = cache.get(file);
    if (held && held.until > now()) return held.text;
    const text = await read(file);
    cache.delete(file);
    cache.set(file, { text, until: now() + (index ? INDEX_TTL_MS : XML_TTL_MS) });
    while (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value!);
    return text;
  };
}

const sharedReader = createJmaFileReader();

interface FeedEntry {
  file: string;
  updated: number;
}

function feedEntries(text: string): FeedEntry[] {
  let document: Document;
  try {
    document = parseXmlDocument(text);
  } catch {
    throw new Error(VERY_SHALLOW_TEXTS.badFeed);
  }
  const prefix = `${serviceAddresses.jmaData}/developer/xml/data/`;
  return Array.from(document.getElementsByTagName("entry")).flatMap((entry) => {
    const id = entry.getElementsByTagName("id")[0]?.textContent?.trim() ?? "";
    const file = id.startsWith(prefix) ? id.slice(prefix.length) : "";
    const updated = Date.parse(entry.getElementsByTagName("updated")[0]?.textContent?.trim() ?? "");
    return XML_NAME.test(file) && Number.isFinite(updated) ? [{ file, updated }] : [];
  });
}

function indexList(text: string): Array<Record<string, unknown>> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(VERY_SHALLOW_TEXTS.badIndex);
  }
  if (!Array.isArray(parsed)) throw new Error(VERY_SHALLOW_TEXTS.badIndex);
  return parsed.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null);
}

// The JST time of the newest index entry of the event (its first 14 digits), or null.
function telegramTime(index: Array<Record<string, unknown>>, eventId: string): number | null {
  const names = index
    .filter((item) => item.eid === eventId && typeof item.json === "string" && JSON_NAME.test(item.json))
    .sort((a, b) => (String(a.json) < String(b.json) ? 1 : -1));
  const newest = names[0];
  if (!newest || newest.ift === "取消") return null;
  const d = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})/.exec(String(newest.json))!;
  return Date.parse(`${d[1]}-${d[2]}-${d[3]}T${d[4]}:${d[5]}:${d[6]}+09:00`);
}

async function confirmingFile(report: CatalogueReport, files: FeedEntry[], read: JmaFileReader): Promise<string | null> {
  for (const { file } of files) {
    const body = await read(file);
    const type = file.split("_")[2] ?? "";
    const record = readDmdataReport({
      id: file,
      classification: "telegram.earthquake",
      head: { type, author: "", time: "", test: false },
      format: "xml",
      body,
      receivedAt: new Date(0).toISOString(),
      xmlReport: null,
      warning: null,
      historical: true,
    });
    const entry = record.catalogue;
    if (
      entry &&
      entry.depthCondition === "very-shallow" &&
      entry.depthKm === 0 &&
      entry.sourceEventId === report.sourceEventId &&
      Date.parse(entry.occurredAt) === Date.parse(report.occurredAt) &&
      Math.abs(entry.latitude - report.latitude) <= 0.001 &&
      Math.abs(entry.longitude - report.longitude) <= 0.001
    ) {
      return `${serviceAddresses.jmaData}/developer/xml/data/${file}`;
    }
  }
  return null;
}

// Answers the list with the confirmed reports marked (new objects), the rest unchanged.
export async function checkJmaVeryShallow(
  reports: CatalogueReport[],
  signal: AbortSignal,
  read: JmaFileReader = sharedReader,
): Promise<CatalogueReport[]> {
  const candidates = reports
    .filter((report) => report.depthKm === 0 && !report.depthCondition && /^\d{14}$/.test(report.sourceEventId))
    .slice(0, VERY_SHALLOW_REPORT_LIMIT);
  if (candidates.length === 0) return reports;
  let index: Array<Record<string, unknown>>;
  let feed: FeedEntry[];
  try {
    [index, feed] = await Promise.all([read("list.json").then(indexList), read("eqvol_l.xml").then(feedEntries)]);
  } catch {
    return reports;
  }
  const confirmed = new Map<string, string>();
  let next = 0;
  const worker = async () => {
    while (next < candidates.length && !signal.aborted) {
      const report = candidates[next++]!;
      try {
        const time = telegramTime(index, report.sourceEventId);
        if (time === null) continue;
        const files = feed.filter((entry) => entry.updated === time);
        const source = await confirmingFile(report, files, read);
        if (source) confirmed.set(report.id, source);
      } catch {
        // This report stays as it is.
      }
    }
  };
  await Promise.all(Array.from({ length: WORKERS }, worker));
  if (confirmed.size === 0) return reports;
  return reports.map((report) => {
    const source = confirmed.get(report.id);
    return source ? { ...report, depthCondition: "very-shallow" as const, depthDescriptionSource: source } : report;
  });
}
