// The earthquake catalogue's sources: the 24 agencies, their order of priority
// and the addresses the loader may fetch.
//
// The 18 agencies reached through the back end (the "manifest" sources) come
// from the back end's own manifest, so the page can only ask for the addresses
// the back end admits; each agency's origin is configuration (the service
// address "catalogue-<id>"), its path and query are fixed.

import manifestJson from "../../../src/services/catalogue_sources.json";
import { serviceAddresses } from "@/platform/service-config";

export type CatalogueRoute = "wolfx" | "direct" | "manifest";

export type ManifestFormat =
  | "fdsn" | "bgs" | "bmkg" | "cea" | "dost" | "geonet" | "icl" | "kma" | "kndc"
  | "krdae" | "ncs" | "scea" | "ssn" | "tmd" | "ga";

export interface CatalogueSource {
  id: string;
  label: string;
  shortName: string;
  provider: string;
  homepage: string;
  coverage: string;
  route: CatalogueRoute;
  defaultEnabled: boolean;
  format?: ManifestFormat;
  url?: string;
  charset?: string;
}

interface ManifestEntry {
  label: string;
  short: string;
  provider: string;
  homepage: string;
  coverage: string;
  format: string;
  url: string;
  charset?: string;
  defaultEnabled?: boolean;
}

const manifest = manifestJson as Record<string, ManifestEntry>;

// The address with the configured origin of "catalogue-<id>" in place of the
// manifest's (the back end rebases its copy the same way).
function rebasedAddress(url: string, origin: string): string {
  const parsed = new URL(url);
  return `${origin.replace(/\/+$/, "")}${parsed.pathname}${parsed.search}`;
}

function manifestSource(id: string, entry: ManifestEntry): CatalogueSource {
  const origin = serviceAddresses.catalogue[id] ?? new URL(entry.url).origin;
  return {
    id,
    label: entry.label,
    shortName: entry.short,
    provider: entry.provider,
    homepage: entry.homepage,
    coverage: entry.coverage,
    route: "manifest",
    defaultEnabled: entry.defaultEnabled !== false,
    format: entry.format as ManifestFormat,
    url: rebasedAddress(entry.url, origin),
    ...(entry.charset ? { charset: entry.charset } : {}),
  };
}

// The two mirrors of the CWA reports, tried in order.
const CWA_MIRRORS: readonly string[] = serviceAddresses.cwaMirrors;

export const CATALOGUE_HOMEPAGES = Object.freeze({
  wolfx: "https://wolfx.jp/",
  cenc: "https://news.ceic.ac.cn/",
  jma: "https://www.jma.go.jp/bosai/map.html#contents=earthquake_map",
  cwa: "https://scweb.cwa.gov.tw/zh-tw/earthquake/data/",
  hko: "https://www.hko.gov.hk/sc/gts/equake/quake.htm",
  usgs: "https://earthquake.usgs.gov/",
  emsc: "https://www.seismicportal.eu/",
});

const builtIn: CatalogueSource[] = [
  { id: "cenc", label: "中国地震台网", shortName: "CENC", provider: "Wolfx Open API", homepage: CATALOGUE_HOMEPAGES.cenc, coverage: "最近 50 条报告", route: "wolfx", defaultEnabled: true },
  { id: "jma", label: "日本气象厅", shortName: "JMA", provider: "Wolfx Open API", homepage: CATALOGUE_HOMEPAGES.jma, coverage: "最近 50 条报告", route: "wolfx", defaultEnabled: true },
  { id: "cwa", label: "台湾中央气象署", shortName: "CWA", provider: "ExpTech", homepage: CATALOGUE_HOMEPAGES.cwa, coverage: "最近 50 条有感地震报告", route: "direct", defaultEnabled: true },
  { id: "hko", label: "香港天文台", shortName: "HKO", provider: "香港天文台开放数据", homepage: CATALOGUE_HOMEPAGES.hko, coverage: "最新地震快讯", route: "direct", defaultEnabled: true },
  { id: "usgs", label: "美国地质调查局", shortName: "USGS", provider: "USGS", homepage: CATALOGUE_HOMEPAGES.usgs, coverage: "过去 7 天全部地震", route: "direct", defaultEnabled: true },
  { id: "emsc", label: "欧洲地中海地震中心", shortName: "EMSC", provider: "EMSC Seismic Portal", homepage: CATALOGUE_HOMEPAGES.emsc, coverage: "最近 200 条报告", route: "direct", defaultEnabled: true },
];

export const earthquakeCatalogueSources: readonly CatalogueSource[] = Object.freeze([
  ...builtIn,
  ...Object.entries(manifest).map(([id, entry]) => manifestSource(id, entry)),
]);

export const CATALOGUE_SOURCE_IDS: readonly string[] = Object.freeze(earthquakeCatalogueSources.map((source) => source.id));

export const defaultSourcePriority: readonly string[] = Object.freeze([
  "cenc", "cwa", "jma", "usgs", "emsc", "hko",
  ...earthquakeCatalogueSources.filter((source) => source.route === "manifest").map((source) => source.id),
]);

export const defaultEnabledSources: readonly string[] = Object.freeze(
  earthquakeCatalogueSources.filter((source) => source.defaultEnabled).map((source) => source.id),
);

const byId = new Map(earthquakeCatalogueSources.map((source) => [source.id, source]));

export function catalogueSource(id: string): CatalogueSource | undefined {
  return byId.get(id);
}

// The feed addresses of the direct sources (CWA: one per mirror).
export function directAddresses(id: string): string[] {
  switch (id) {
    case "cwa": return CWA_MIRRORS.map((origin) => `${origin}/api/v2/eq/report?limit=50`);
    case "hko": return [`${serviceAddresses.hko}/weatherAPI/opendata/earthquake.php?dataType=qem&lang=sc`];
    case "usgs": return [`${serviceAddresses.usgs}/earthquakes/feed/v1.0/summary/all_week.geojson`];
    case "emsc": return [`${serviceAddresses.emsc}/fdsnws/event/1/query?format=json&limit=200&orderby=time`];
    default: return [];
  }
}

// The hosts a direct address may name.
export function directHosts(): string[] {
  return ["cwa", "hko", "usgs", "emsc"].flatMap((id) => directAddresses(id).map((address) => new URL(address).host));
}
