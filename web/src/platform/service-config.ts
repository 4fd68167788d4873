// The addresses of the outside services the pages reach themselves, in one
// place. A build can set the maker's API base with VITE_QUORVEL_API_BASE_URL;
// every other address is fixed here and must also be admitted by the
// content-security policy the program sends with its pages.

export const DEFAULT_MAKER_API_BASE_URL = "https://api.quorvel.com";

// Addresses the maker's API was published under before; a build configured with
// one of them uses the default instead.
export const RETIRED_MAKER_API_BASE_URLS: readonly string[] = [
  "http://api.quorvel.com",
  "https://api-legacy.quorvel.com",
];

export const serviceAddresses = Object.freeze({
  account: "https://account.quorvel.com",
  website: "https://weather.quorvel.com/",
  feedback: "https://weather.quorvel.com/feedback.html",
  wolfxApi: "https://api.wolfx.jp",
  wolfxSocket: "wss://ws-api.wolfx.jp",
  jma: "https://www.jma.go.jp",
  jmaData: "https://www.data.jma.go.jp",
  usgs: "https://earthquake.usgs.gov",
  emsc: "https://www.seismicportal.eu",
  hko: "https://data.weather.gov.hk",
  jshis: "https://www.j-shis.bosai.go.jp",
  eewHistoryJapan: "https://eew-history.dmdata.jp",
  mapboxApi: "https://api.mapbox.com",
  rainviewerApi: "https://api.rainviewer.com",
  rainviewerTiles: "https://tilecache.rainviewer.com",
  quote: "https://v1.hitokoto.cn",
  niedLmoni: "https://www.lmoni.bosai.go.jp/img_svr",
  niedKmoni: "http://www.kmoni.bosai.go.jp",
  yahooKyoshin: "https://weather-kyoshin.east.edge.storage-yahoo.jp",
  tremSse: "https://lb-1.exptech.dev",
  tremSseBackup: "https://lb-2.exptech.dev",
  tremResource: "https://static-1.exptech.dev",
  tremResourceBackup: "https://static-2.exptech.dev",
  palert: "https://palert.earth.sinica.edu.tw/graphql/",
  // Reached through the back end's request bridges, which accept only these origins.
  openMeteoForecast: "https://api.open-meteo.com",
  openMeteoGeocoding: "https://geocoding-api.open-meteo.com",
});

function configuredMakerApiBaseUrl(): string {
  const env = (import.meta as { env?: Record<string, string | undefined> }).env;
  return env?.VITE_QUORVEL_API_BASE_URL ?? "";
}

// The maker's API base: the configured address without trailing slashes; the
// default when none is configured or the configured one is retired.
export function makerApiBaseUrl(configured: string = configuredMakerApiBaseUrl()): string {
  const trimmed = configured.trim().replace(/\/+$/, "");
  if (trimmed === "" || RETIRED_MAKER_API_BASE_URLS.includes(trimmed)) return DEFAULT_MAKER_API_BASE_URL;
  return trimmed;
}
