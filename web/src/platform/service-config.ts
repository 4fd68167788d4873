// The addresses of the outside services the pages reach themselves, in one
// place. On the desktop each comes from the front-end configuration record the
// shell hands the page (front-end-config.ts), under the member named beside it;
// the literal is the build's default, used where the record has none (Web
// Preview, tests). A new service gets one line here and one key in the back
// end's list (src/startup/front_end_config.cpp); every address must also be admitted
// by the content-security policy the program sends with its pages.

import { frontEndRecord, recordText } from "./front-end-config";

export const DEFAULT_MAKER_API_BASE_URL = "https://api.quorvel.com";

// Addresses the maker's API was published under before; a build configured with
// one of them uses the default instead.
const RETIRED_MAKER_API_BASE_URLS: readonly string[] = [
  "http://api.quorvel.com",
  "https://api-legacy.quorvel.com",
];

const record = frontEndRecord();

// The record's address for `member` without trailing slashes, else `fallback`.
function pageService(member: string, fallback: string): string {
  return recordText(record, member)?.replace(/\/+$/, "") ?? fallback;
}

export const serviceAddresses = Object.freeze({
  account: pageService("page-account-service", "https://account.quorvel.com"),
  website: "https://weather.quorvel.com/",
  feedback: "https://weather.quorvel.com/feedback.html",
  translation: "https://translate.quorvel.com/",
  wolfxApi: pageService("wolfx-api", "https://api.wolfx.jp"),
  wolfxSocket: pageService("wolfx-socket", "wss://ws-api.wolfx.jp"),
  jma: pageService("jma-www", "https://www.jma.go.jp"),
  jmaData: pageService("jma-data", "https://www.data.jma.go.jp"),
  usgs: pageService("usgs-vs30", "https://earthquake.usgs.gov"),
  emsc: pageService("page-emsc-service", "https://www.seismicportal.eu"),
  hko: pageService("page-hko-service", "https://data.weather.gov.hk"),
  jshis: pageService("jshis", "https://www.j-shis.bosai.go.jp"),
  eewHistoryJapan: pageService("eew-history-japan", "https://eew-history.dmdata.jp"),
  dmdataManager: pageService("dmdata-manager", "https://manager.dmdata.jp"),
  mapboxApi: pageService("page-mapbox-api", "https://api.mapbox.com"),
  rainviewerApi: pageService("page-radar-api", "https://api.rainviewer.com"),
  rainviewerTiles: pageService("page-radar-tiles", "https://tilecache.rainviewer.com"),
  quote: pageService("page-quote-service", "https://v1.hitokoto.cn"),
  niedLmoni: pageService("nied-lmoni", "https://www.lmoni.bosai.go.jp/img_svr"),
  niedKmoni: pageService("nied-kmoni", "http://www.kmoni.bosai.go.jp"),
  yahooKyoshin: pageService("strong-motion-cdn", "https://weather-kyoshin.east.edge.storage-yahoo.jp"),
  // The TREM hosts come in pairs, which the record does not carry yet.
  tremSse: "https://lb-1.exptech.dev",
  tremSseBackup: "https://lb-2.exptech.dev",
  tremResource: "https://static-1.exptech.dev",
  tremResourceBackup: "https://static-2.exptech.dev",
  palert: pageService("palert", "https://palert.earth.sinica.edu.tw/graphql/"),
  ceaDatashare: pageService("cea-datashare", "https://data.earthquake.cn"),
  // Reached through the back end's request bridges, which accept only these origins.
  openMeteoForecast: pageService("open-meteo-forecast", "https://api.open-meteo.com"),
  openMeteoGeocoding: pageService("open-meteo-geocoding", "https://geocoding-api.open-meteo.com"),
  // The two mirrors of the CWA earthquake reports, tried in order.
  cwaMirrors: Object.freeze([
    pageService("page-cwa-mirror-1", "https://api-1.exptech.dev"),
    pageService("page-cwa-mirror-2", "https://api-2.exptech.dev"),
  ]),
  // The earthquake catalogues by source id (the one place their origins are
  // read), fetched through the back end's observation bridge, which checks
  // each request against these origins.
  catalogue: Object.freeze<Record<string, string>>({
    bcsf: pageService("catalogue-bcsf", "https://api.franceseisme.fr"),
    bgs: pageService("catalogue-bgs", "https://quakes.bgs.ac.uk"),
    bmkg: pageService("catalogue-bmkg", "https://data.bmkg.go.id"),
    cea: pageService("catalogue-cea", "https://www-dase.cea.fr"),
    dost: pageService("catalogue-dost", "https://earthquake.phivolcs.dost.gov.ph"),
    geonet: pageService("catalogue-geonet", "https://api.geonet.org.nz"),
    gfz: pageService("catalogue-gfz", "https://geofon.gfz.de"),
    icl: pageService("catalogue-icl", "https://mobile-new.chinaeew.cn"),
    ingv: pageService("catalogue-ingv", "https://webservices.ingv.it"),
    kma: pageService("catalogue-kma", "https://www.weather.go.kr"),
    kndc: pageService("catalogue-kndc", "https://www.kndc.kz"),
    krdae: pageService("catalogue-krdae", "http://www.koeri.boun.edu.tr"),
    ncs: pageService("catalogue-ncs", "https://riseq.seismo.gov.in"),
    scea: pageService("catalogue-scea", "https://api.wolfx.jp"),
    ssn: pageService("catalogue-ssn", "http://www.ssn.unam.mx"),
    tmd: pageService("catalogue-tmd", "https://earthquake.tmd.go.th"),
    usp: pageService("catalogue-usp", "https://www.moho.iag.usp.br"),
    ga: pageService("catalogue-ga", "https://earthquakes.ga.gov.au"),
  }),
});

// The maker's API base as configured: the record's on the desktop, else the
// build's VITE_QUORVEL_API_BASE_URL.
function configuredMakerApiBaseUrl(): string {
  const env = (import.meta as { env?: Record<string, string | undefined> }).env;
  return recordText(record, "page-maker-service") ?? env?.VITE_QUORVEL_API_BASE_URL ?? "";
}

// The maker's API base: the configured address without trailing slashes; the
// default when none is configured or the configured one is retired.
export function makerApiBaseUrl(configured: string = configuredMakerApiBaseUrl()): string {
  const trimmed = configured.trim().replace(/\/+$/, "");
  if (trimmed === "" || RETIRED_MAKER_API_BASE_URLS.includes(trimmed)) return DEFAULT_MAKER_API_BASE_URL;
  return trimmed;
}
