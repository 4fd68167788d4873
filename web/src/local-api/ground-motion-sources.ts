// The two remote sources of strong-motion records: the maker's archive of the
// official complete dataset (an index and monthly files with checksums) and
// the official public list, read one page at a time through the local API.
// Both answer records or fail with a `GroundMotionError`.

import {
  beijingDate,
  GroundMotionError,
  hasStationCoordinates,
  inRange,
  monthsOf,
  recordFromFields,
  recordFromPublicRow,
  type GroundMotionRecord,
} from "./ground-motion-records";
import { pageFetch, timedSignal, type TimedSignal } from "@/platform/bounded-fetch";
import { readStreamWithin } from "@/platform/bounded-text";

const SOURCE_LIMIT_MS = 20_000;
const INDEX_BYTE_LIMIT = 128 * 1024;
const MONTH_BYTE_LIMIT = 16 * 1024 * 1024;
const MONTH_RECORD_LIMIT = 40_000;
const INDEX_MONTH_LIMIT = 1200;
const ARCHIVE_ROW_TEXTS = 24;
const ARCHIVE_TEXT_CHARS = 300;
const CACHED_MONTHS = 6;
const PUBLIC_PAGE_ROWS = 100;
const PUBLIC_BODY_LIMIT = 2 * 1024 * 1024;
const ARCHIVE_PATH = "/datasets/ground-motion";
const PUBLIC_ROUTE = "/v1/observations/ground-motion";

// ---------------------------------------------------------------- shared reading

class TimedOut extends Error {}

// A signal that fires with `outer` or after `ms`; `done` clears the timer.
const limited = (outer: AbortSignal | undefined, ms: number): TimedSignal => timedSignal(ms, outer, () => new TimedOut());

// The body's bytes, or null when it holds more than `cap` (read no further).
export async function bytesUpTo(response: Response, cap: number): Promise<Uint8Array | null> {
  const declared = Number(response.headers.get("content-length"));
  if (response.headers.has("content-length") && Number.isFinite(declared) && declared > cap) {
    void response.body?.cancel().catch(() => {});
    return null;
  }
  if (!response.body) return new Uint8Array();
  return readStreamWithin(response.body, cap);
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const isWhole = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value);

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

// ---------------------------------------------------------------- archive

interface ArchiveMonth {
  month: string;
  sha256: string;
  records: number;
  bytes: number;
}

export interface ArchiveIndex {
  snapshot: string;
  publishedAt: string;
  totalRecords: number;
  firstDate: string;
  lastDate: string;
  months: ArchiveMonth[];
}

const MONTH_SHAPE = /^\d{4}-(0[1-9]|1[0-2])$/;
const DATE_TEXT = /^\d{4}-\d{2}-\d{2}/;

export function checkArchiveIndex(value: unknown): ArchiveIndex {
  const fail = (): never => {
    throw new GroundMotionError("groundMotion.archiveIndex");
  };
  if (!isObject(value) || value.schemaVersion !== 1) return fail();
  const { snapshot, publishedAt, totalRecords, firstDate, lastDate, months } = value;
  if (typeof snapshot !== "string" || !/^xls-[0-9a-f]{16}$/i.test(snapshot)) return fail();
  if (typeof publishedAt !== "string" || !Number.isFinite(Date.parse(publishedAt))) return fail();
  if (!isWhole(totalRecords) || totalRecords < 1) return fail();
  if (typeof firstDate !== "string" || !DATE_TEXT.test(firstDate) || typeof lastDate !== "string" || !DATE_TEXT.test(lastDate)) return fail();
  if (!Array.isArray(months) || months.length > INDEX_MONTH_LIMIT) return fail();
  const seen = new Set<string>();
  const checked: ArchiveMonth[] = [];
  let sum = 0;
  for (const entry of months as unknown[]) {
    if (!isObject(entry)) return fail();
    const { month, sha256, records, bytes } = entry;
    if (typeof month !== "string" || !MONTH_SHAPE.test(month) || seen.has(month)) return fail();
    if (typeof sha256 !== "string" || !/^[0-9a-f]{64}$/i.test(sha256)) return fail();
    if (!isWhole(records) || records < 1 || records > MONTH_RECORD_LIMIT) return fail();
    if (!isWhole(bytes) || bytes < 1 || bytes > MONTH_BYTE_LIMIT) return fail();
    seen.add(month);
    sum += records;
    checked.push({ month, sha256: sha256.toLowerCase(), records, bytes });
  }
  if (sum !== totalRecords) throw new GroundMotionError("groundMotion.archiveCount");
  return { snapshot, publishedAt, totalRecords, firstDate: firstDate.slice(0, 10), lastDate: lastDate.slice(0, 10), months: checked };
}

// The records of one month file, checked against its index entry.
function readArchiveMonth(entry: ArchiveMonth, value: unknown): GroundMotionRecord[] {
  if (!isObject(value) || value.schemaVersion !== 1 || value.month !== entry.month || !Array.isArray(value.rows)) {
    throw new GroundMotionError("groundMotion.archiveIndex");
  }
  const rows = value.rows as unknown[];
  if (rows.length !== entry.records) throw new GroundMotionError("groundMotion.archiveCount");
  const records: GroundMotionRecord[] = [];
  for (const row of rows) {
    if (!Array.isArray(row) || row.length !== ARCHIVE_ROW_TEXTS) throw new GroundMotionError("groundMotion.archiveFields");
    if (!row.every((text) => typeof text === "string" && text.length <= ARCHIVE_TEXT_CHARS)) throw new GroundMotionError("groundMotion.archiveFields");
    let record: GroundMotionRecord;
    try {
      record = recordFromFields(row as string[], "archive");
    } catch {
      throw new GroundMotionError("groundMotion.archiveFields");
    }
    if (!hasStationCoordinates(record)) throw new GroundMotionError("groundMotion.archiveCoordinates");
    if (beijingDate(record.occurredAt).slice(0, 7) !== entry.month) throw new GroundMotionError("groundMotion.archiveDate");
    records.push(record);
  }
  return records;
}

export interface ArchiveLoad {
  index: ArchiveIndex;
  records: GroundMotionRecord[];
}

interface ArchiveOptions {
  fetch?: typeof fetch;
  base: () => string;
  limitMs?: number;
}

// The archive client. The last six month files read stay cached (by snapshot and month).
export class GroundMotionArchive {
  private readonly months = new Map<string, GroundMotionRecord[]>();

  constructor(private readonly options: ArchiveOptions) {}

  private async get(url: string, signal: AbortSignal, cap: number, sizeKey: "groundMotion.archiveSize" | "groundMotion.archiveChecksum"): Promise<Uint8Array> {
    const fetcher = this.options.fetch ?? pageFetch;
    let response: Response;
    try {
      response = await fetcher(url, { signal, credentials: "omit", redirect: "error", cache: "no-store" });
    } catch (error) {
      if (signal.aborted) throw error;
      throw new GroundMotionError("groundMotion.archiveTransport");
    }
    if (!response.ok) {
      void response.body?.cancel().catch(() => {});
      throw new GroundMotionError("groundMotion.archiveTransport");
    }
    let bytes: Uint8Array | null;
    try {
      bytes = await bytesUpTo(response, cap);
    } catch (error) {
      if (signal.aborted) throw error;
      throw new GroundMotionError("groundMotion.archiveTransport");
    }
    if (bytes === null) throw new GroundMotionError(sizeKey);
    return bytes;
  }

  private parse(bytes: Uint8Array, key: "groundMotion.archiveIndex"): unknown {
    try {
      return JSON.parse(new TextDecoder("utf-8").decode(bytes));
    } catch {
      throw new GroundMotionError(key);
    }
  }

  private remember(key: string, records: GroundMotionRecord[]): void {
    this.months.delete(key);
    this.months.set(key, records);
    while (this.months.size > CACHED_MONTHS) this.months.delete(this.months.keys().next().value!);
  }

  async load(start: string, end: string, outer?: AbortSignal): Promise<ArchiveLoad> {
    const limit = limited(outer, this.options.limitMs ?? SOURCE_LIMIT_MS);
    const root = `${this.options.base().replace(/\/+$/, "")}${ARCHIVE_PATH}`;
    try {
      const index = checkArchiveIndex(this.parse(await this.get(`${root}/manifest.json`, limit.signal, INDEX_BYTE_LIMIT, "groundMotion.archiveSize"), "groundMotion.archiveIndex"));
      const wanted = new Set(monthsOf(start, end));
      const records: GroundMotionRecord[] = [];
      for (const entry of index.months.filter((month) => wanted.has(month.month))) {
        const key = `${index.snapshot}/${entry.month}`;
        let monthRecords = this.months.get(key);
        if (!monthRecords) {
          const bytes = await this.get(`${root}/${key}.json`, limit.signal, entry.bytes, "groundMotion.archiveChecksum");
          if (bytes.byteLength !== entry.bytes || (await sha256Hex(bytes)) !== entry.sha256) throw new GroundMotionError("groundMotion.archiveChecksum");
          monthRecords = readArchiveMonth(entry, this.parse(bytes, "groundMotion.archiveIndex"));
        }
        this.remember(key, monthRecords);
        records.push(...monthRecords.filter((record) => inRange(record, start, end)));
      }
      return { index, records };
    } catch (error) {
      if (limit.timedOut()) throw new GroundMotionError("groundMotion.archiveTransport");
      throw error;
    } finally {
      limit.done();
    }
  }
}

// ---------------------------------------------------------------- public list

interface PublicPage {
  records: GroundMotionRecord[];
  total: number;
  page: number;
  pageCount: number;
  fetchedAt: string;
  sourceUrl: string;
}

// One answer of the route, checked; rows outside the range stop the load.
export function readPublicAnswer(value: unknown, asked: number, start: string, end: string): PublicPage {
  const format = (): never => {
    throw new GroundMotionError("groundMotion.publicFormat");
  };
  if (!isObject(value)) return format();
  const { rows, total, page, pageCount, fetchedAt, sourceUrl } = value;
  if (!Array.isArray(rows) || rows.length > PUBLIC_PAGE_ROWS) return format();
  if (!isWhole(total) || total < 0 || !isWhole(page) || page < 1 || !isWhole(pageCount) || pageCount < page) return format();
  if (total > 0 && page !== asked) return format();
  if (typeof fetchedAt !== "string" || !Number.isFinite(Date.parse(fetchedAt))) return format();
  const records: GroundMotionRecord[] = [];
  for (const row of rows as unknown[]) {
    if (!Array.isArray(row) || !row.every((cell) => typeof cell === "string")) throw new GroundMotionError("groundMotion.publicFields");
    let record: GroundMotionRecord;
    try {
      record = recordFromPublicRow(row as string[]);
    } catch {
      throw new GroundMotionError("groundMotion.publicFields");
    }
    if (!inRange(record, start, end)) throw new GroundMotionError("groundMotion.publicOutOfRange");
    records.push(record);
  }
  return { records, total, page, pageCount, fetchedAt, sourceUrl: typeof sourceUrl === "string" ? sourceUrl : "" };
}

interface PublicListOptions {
  fetch: typeof fetch;
  base: () => string;
  limitMs?: number;
}

export async function fetchPublicPage(options: PublicListOptions, start: string, end: string, page: number, outer?: AbortSignal): Promise<PublicPage> {
  const limit = limited(outer, options.limitMs ?? SOURCE_LIMIT_MS);
  const query = new URLSearchParams({ start, end, page: String(page) });
  const url = `${options.base().replace(/\/+$/, "")}${PUBLIC_ROUTE}?${query.toString()}`;
  try {
    let response: Response;
    try {
      response = await options.fetch(url, { signal: limit.signal });
    } catch (error) {
      if (outer?.aborted) throw error;
      throw new GroundMotionError("groundMotion.publicTransport");
    }
    if (response.status === 404) throw new GroundMotionError("groundMotion.publicNotEnabled");
    if (!response.ok) throw new GroundMotionError("groundMotion.publicUnavailable");
    const bytes = await bytesUpTo(response, PUBLIC_BODY_LIMIT);
    if (bytes === null) throw new GroundMotionError("groundMotion.publicFormat");
    let value: unknown;
    try {
      value = JSON.parse(new TextDecoder("utf-8").decode(bytes));
    } catch {
      throw new GroundMotionError("groundMotion.publicFormat");
    }
    return readPublicAnswer(value, page, start, end);
  } catch (error) {
    if (limit.timedOut()) throw new GroundMotionError("groundMotion.publicTransport");
    throw error;
  } finally {
    limit.done();
  }
}

type PagingNotice = "groundMotion.pagingGaps" | null;

// The public pages of one query, loaded in turn: the total must not change
// between pages; repeats and gaps are reported.
export class PublicListPaging {
  readonly byId = new Map<string, GroundMotionRecord>();
  total = 0;
  page = 0;
  pageCount = 0;
  fetchedAt = "";
  notice: PagingNotice = null;

  get loaded(): number {
    return this.byId.size;
  }

  get complete(): boolean {
    return this.page >= this.pageCount && this.loaded >= this.total;
  }

  get hasNext(): boolean {
    return this.page > 0 && this.page < this.pageCount;
  }

  add(answer: PublicPage): void {
    if (this.page > 0 && answer.total !== this.total) throw new GroundMotionError("groundMotion.pagingChanged");
    const before = this.byId.size;
    for (const record of answer.records) this.byId.set(record.id, record);
    const fresh = this.byId.size - before;
    this.total = answer.total;
    this.page = answer.page;
    this.pageCount = answer.pageCount;
    this.fetchedAt = answer.fetchedAt;
    if (fresh < answer.records.length || (this.page >= this.pageCount && this.loaded < this.total)) this.notice = "groundMotion.pagingGaps";
  }

  records(): GroundMotionRecord[] {
    return [...this.byId.values()];
  }
}
