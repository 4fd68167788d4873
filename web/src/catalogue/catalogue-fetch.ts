// Fetching one agency's answer: the address checks, the size bound and the
// route (the page's own fetch, or the back end's native request on the
// desktop for the manifest agencies).

import { fetchBounded, nativeObservationFetch, type FetchedBody } from "@/platform/bounded-fetch";
import { isDesktopApp } from "@/platform/bridge";
import { directHosts, earthquakeCatalogueSources } from "./catalogue-sources";

export const CATALOGUE_BODY_LIMIT = 4 * 1024 * 1024;
const FETCH_TEXTS = Object.freeze({
  tooLarge: "地震目录超出大小限制",
  badDirectAddress: "不支持的数据地址",
  badManifestAddress: "不支持的地震目录地址",
  httpStatus: (status: number) => `数据源返回 HTTP ${status}`,
});

// The hook the loader fetches through (tests replace it).
export type CatalogueRequest = (address: string, signal: AbortSignal, timeoutMs: number) => Promise<FetchedBody>;

function checkDirectAddress(address: string): void {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error(FETCH_TEXTS.badDirectAddress);
  }
  const allowed = url.protocol === "https:" && url.port === "" && url.username === "" && url.password === "" && directHosts().includes(url.host);
  if (!allowed) throw new Error(FETCH_TEXTS.badDirectAddress);
}

function isManifestAddress(address: string): boolean {
  return earthquakeCatalogueSources.some((source) => source.route === "manifest" && source.url === address);
}

const outsideInit: RequestInit = { credentials: "omit", referrerPolicy: "no-referrer" };

// The page's and the back end's requests share one rule for the answer.
function checkedBody(body: FetchedBody): FetchedBody {
  if (body.status === 204) return { ...body, bytes: new Uint8Array(0) };
  if (body.status < 200 || body.status > 299) throw new Error(FETCH_TEXTS.httpStatus(body.status));
  return body;
}

export const defaultCatalogueRequest: CatalogueRequest = async (address, signal, timeoutMs) => {
  const bounded = { timeoutMs, limit: CATALOGUE_BODY_LIMIT, oversize: FETCH_TEXTS.tooLarge, signal, init: outsideInit };
  if (isManifestAddress(address)) {
    return checkedBody(isDesktopApp() ? await nativeObservationFetch(address, bounded) : await fetchBounded(address, bounded));
  }
  checkDirectAddress(address);
  return checkedBody(await fetchBounded(address, bounded));
};

// One UTF-8 decoder for every answer (a decode without `stream` keeps no state).
const utf8 = new TextDecoder();

// The body as text: the entry's charset, else the content type's, else UTF-8.
export function decodeBody(body: FetchedBody, charset?: string): string {
  const declared = charset ?? /charset=["']?([\w-]+)/i.exec(body.headers.get("content-type") ?? "")?.[1];
  try {
    return declared === undefined ? utf8.decode(body.bytes) : new TextDecoder(declared).decode(body.bytes);
  } catch {
    return new TextDecoder().decode(body.bytes);
  }
}
