// Readers of the agencies that publish their list as a web page. The page is
// parsed into an inert document (DOMParser: no script runs, nothing loads, the
// document is never inserted); at most 200 rows are read.

import { buildReport, readText, readTime, type CatalogueReport, type ReportStatus, type SourceIdentity } from "./catalogue-report";

const LIMIT = 200;
const HTML_EMPTY = "网页中未找到有效地震报告，页面结构可能已变更";
const KRDAE_FORMAT = "KOERI 地震目录格式异常";

function inertDocument(text: string): Document {
  return new DOMParser().parseFromString(text, "text/html");
}

function cellTexts(row: Element): string[] {
  return Array.from(row.children)
    .filter((cell) => cell.localName === "td" || cell.localName === "th")
    .map((cell) => (cell.textContent ?? "").replace(/\s+/g, " ").trim());
}

function leadingNumber(text: string | undefined): number | null {
  const match = /[-+]?\d+(\.\d+)?/.exec(text ?? "");
  return match ? Number(match[0]) : null;
}

function pad(value: string): string {
  return value.padStart(2, "0");
}

type Draft = Parameters<typeof buildReport>[1];

function collect(items: Iterable<Element | string>, read: (item: Element | string) => Draft | null, source: SourceIdentity): CatalogueReport[] {
  const reports: CatalogueReport[] = [];
  for (const item of items) {
    if (reports.length >= LIMIT) break;
    const draft = read(item);
    const report = draft ? buildReport(source, draft) : null;
    if (report) reports.push(report);
  }
  return reports;
}

function krdae(document: Document, source: SourceIdentity): CatalogueReport[] {
  const text = Array.from(document.getElementsByTagName("pre")).map((pre) => pre.textContent ?? "").join("\n");
  if (!text.includes("Derinlik")) throw new Error(KRDAE_FORMAT);
  const line = /^(\d{4})\.(\d{2})\.(\d{2})\s+(\d{2}:\d{2}:\d{2})\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+(.+?)(?:\s{2,}\S.*)?$/;
  return collect(text.split(/\r?\n/), (item) => {
    const match = line.exec(String(item).trim());
    if (!match) return null;
    const [, y, m, d, time, lat, lon, depth, md, ml, mw, place] = match;
    const occurredAt = readTime(`${y}-${m}-${d}T${time}+03:00`);
    const magnitude = [["Mw", mw], ["ML", ml], ["MD", md]].find(([, value]) => Number(value) > 0);
    return {
      sourceEventId: `${occurredAt}/${lat}/${lon}`,
      occurredAt,
      latitude: lat,
      longitude: lon,
      depthKm: depth,
      magnitude: magnitude?.[1] ?? null,
      magnitudeType: magnitude?.[0] ?? null,
      place,
    };
  }, source);
}

function cea(document: Document, source: SourceIdentity): CatalogueReport[] {
  return collect(document.querySelectorAll("tr"), (row) => {
    const cells = cellTexts(row as Element);
    const date = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(cells[0] ?? "");
    if (cells.length !== 5 || !date) return null;
    const occurredAt = readTime(`${date[3]}-${pad(date[2]!)}-${pad(date[1]!)}T${cells[1]}`);
    const [lat, lon] = (cells[2] ?? "").split(",");
    const magnitude = /^\s*([^=\s]+)\s*=\s*([-\d.]+)/.exec(cells[4] ?? "");
    return {
      sourceEventId: occurredAt,
      occurredAt,
      latitude: lat,
      longitude: lon,
      place: cells[3],
      magnitudeType: magnitude?.[1] ?? null,
      magnitude: magnitude?.[2] ?? null,
      extra: { status: "automatic" },
    };
  }, source);
}

function kma(document: Document, source: SourceIdentity): CatalogueReport[] {
  return collect(document.querySelectorAll("tr"), (row) => {
    const cells = cellTexts(row as Element);
    const date = /^(\d{4})\/(\d{2})\/(\d{2})\s+(\d{2}:\d{2}(:\d{2})?)/.exec(cells[1] ?? "");
    if (cells.length < 8 || !date) return null;
    const occurredAt = readTime(`${date[1]}-${date[2]}-${date[3]}T${date[4]}+09:00`);
    return {
      sourceEventId: occurredAt,
      occurredAt,
      magnitude: cells[2],
      depthKm: leadingNumber(cells[3]),
      latitude: leadingNumber(cells[5]),
      longitude: leadingNumber(cells[6]),
      place: cells[7],
    };
  }, source);
}

function ncs(document: Document, source: SourceIdentity): CatalogueReport[] {
  const list = document.getElementById("eqdatalist");
  if (!list) return [];
  return collect(list.querySelectorAll("tr"), (row) => {
    const cells = cellTexts(row as Element);
    if (cells.length < 8) return null;
    const occurredAt = readTime(cells[1], "+05:30");
    const statusText = (cells[7] ?? "").toLowerCase();
    const status: ReportStatus = statusText === "reviewed" ? "reviewed" : statusText === "automatic" ? "automatic" : "unknown";
    return {
      sourceEventId: `${occurredAt}/${cells[2]}/${cells[3]}`,
      occurredAt,
      magnitude: cells[0],
      latitude: cells[2],
      longitude: cells[3],
      depthKm: leadingNumber(cells[4]),
      place: readText(cells[6]) ?? cells[5],
      extra: { status },
    };
  }, source);
}

function tmd(document: Document, source: SourceIdentity): CatalogueReport[] {
  return collect(document.querySelectorAll("tr"), (row) => {
    const element = row as Element;
    const cells = cellTexts(element);
    const time = /(\d{4}-\d{2}-\d{2}\s+\d{2}:\d{2}(:\d{2})?)\s*UTC/.exec(cells[0] ?? "");
    if (cells.length < 7 || !time) return null;
    const occurredAt = readTime(time[1]);
    const handler = element.getAttribute("onclick") ?? element.querySelector("[onclick]")?.getAttribute("onclick") ?? "";
    const code = /EQ\d+/.exec(handler)?.[0];
    return {
      sourceEventId: code ?? occurredAt,
      occurredAt,
      magnitude: cells[1],
      latitude: cells[2],
      longitude: cells[3],
      depthKm: leadingNumber(cells[4]),
      place: cells[6],
    };
  }, source);
}

function ssn(document: Document, source: SourceIdentity): CatalogueReport[] {
  const field = (row: Element, prefix: string) => readText(row.querySelector(`[id^="${prefix}"]`)?.textContent ?? null);
  return collect(document.querySelectorAll("tr"), (row) => {
    const element = row as Element;
    const date = field(element, "date_");
    const time = field(element, "time_");
    if (!date || !time) return null;
    const occurredAt = readTime(`${date}T${time.padStart(8, "0")}`);
    const latitude = field(element, "lat_");
    const longitude = field(element, "lon_");
    return {
      sourceEventId: `${occurredAt}/${latitude}/${longitude}`,
      occurredAt,
      latitude,
      longitude,
      magnitude: field(element, "mag_"),
      depthKm: leadingNumber(field(element, "prof_") ?? undefined),
      place: field(element, "epi_"),
    };
  }, source);
}

function dost(document: Document, source: SourceIdentity, homepage: string): CatalogueReport[] {
  return collect(document.querySelectorAll("tr"), (row) => {
    const element = row as Element;
    const cells = cellTexts(element);
    if (cells.length !== 6 || !/^\d{1,2}\s+[A-Za-z]+\s+\d{4}/.test(cells[0] ?? "")) return null;
    const href = element.querySelector("a")?.getAttribute("href")?.replace(/\\/g, "/");
    const stamp = /(\d{4})_(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})/.exec(href ?? "");
    if (!href || !stamp) return null;
    let link: string;
    try {
      link = new URL(href, homepage).href;
    } catch {
      return null;
    }
    const occurredAt = readTime(`${stamp[1]}-${stamp[2]}-${stamp[3]}T${stamp[4]}:${stamp[5]}:${stamp[6]}Z`);
    return {
      sourceEventId: link,
      id: `dost-${link}`,
      occurredAt,
      latitude: cells[1],
      longitude: cells[2],
      depthKm: leadingNumber(cells[3]),
      magnitude: cells[4],
      place: cells[5],
      extra: link.startsWith("https:") ? { sourceUrl: link } : {},
    };
  }, source);
}

export function parseHtmlCatalogue(format: string, text: string, source: SourceIdentity, homepage: string): CatalogueReport[] {
  const document = inertDocument(text);
  let reports: CatalogueReport[];
  switch (format) {
    case "krdae": reports = krdae(document, source); break;
    case "cea": reports = cea(document, source); break;
    case "kma": reports = kma(document, source); break;
    case "ncs": reports = ncs(document, source); break;
    case "tmd": reports = tmd(document, source); break;
    case "ssn": reports = ssn(document, source); break;
    case "dost": reports = dost(document, source, homepage); break;
    default: reports = [];
  }
  if (reports.length === 0) throw new Error(HTML_EMPTY);
  return reports;
}
