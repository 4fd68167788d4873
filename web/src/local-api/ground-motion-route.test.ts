import { describe, expect, it } from "vitest";
import { createGroundMotionRoute, listRows, readListPage, ROUTE_TEXTS } from "./ground-motion-route";

const BASE = "https://cea.example.test";
const CELLS = ["2024-01-05 03:04:05", "30.50", "103.00", "10", "5.1", "四川汶川县", "SC", "51WCW", "55.6", "6.2", "II", "120.5", "8.25"];

// A list page as the official site lays it out.
function listPage(rows: string[][], pagination: { total?: number; page?: number; pageCount?: number } | null, marker = true): string {
  const body = rows
    .map((cells) => `<tr class="row">${cells.map((cell) => `<td class="cls-data-td-listform" style="x">${cell}</td>`).join("")}</tr>`)
    .join("\n");
  const parts: string[] = [];
  if (pagination?.page !== undefined) parts.push(`report1_PAGENO=${pagination.page}`);
  if (pagination?.pageCount !== undefined) parts.push(`report1_PAGECOUNT=${pagination.pageCount}`);
  if (pagination?.total !== undefined) parts.push(`report1_RECORDCOUNT=${pagination.total}`);
  const input = pagination ? `<input type="hidden" id="ground_motion_list_url_id" value="/datashare/report.shtml?PAGEID=ground_motion_list&amp;${parts.join("&amp;")}"/>` : "";
  return `<html><body><div id="${marker ? "ground_motion_list_guid_report1" : "other"}"><table><tr><td class="cls-data-td-head">时间</td></tr>${body}</table>${input}</div></body></html>`;
}

interface Upstream {
  url: string;
  release: (body: string, status?: number) => void;
}

// A fake bridge whose answers the test releases one by one.
function upstreamFake() {
  const pending: Upstream[] = [];
  const waiters: Array<() => void> = [];
  const fetcher = ((input: RequestInfo | URL, init?: RequestInit) =>
    new Promise<Response>((resolve, reject) => {
      init?.signal?.addEventListener("abort", () => reject(init.signal!.reason));
      pending.push({ url: String(input), release: (body, status = 200) => resolve(new Response(body, { status })) });
      waiters.splice(0).forEach((wake) => wake());
    })) as typeof fetch;
  const next = async (): Promise<Upstream> => {
    while (pending.length === 0) await new Promise<void>((wake) => waiters.push(wake));
    return pending.shift()!;
  };
  return { fetcher, next, pending };
}

describe("list page reading", () => {
  it("reads rows from list cells only, decoding entities and removing tags", () => {
    const page = listPage([CELLS.map((cell, i) => (i === 5 ? "<b>四川&nbsp;汶川</b> &amp; 县" : cell))], { total: 1, page: 1, pageCount: 1 });
    expect(listRows(page)[0]![5]).toBe("四川 汶川 & 县");
  });

  it.each([
    [listPage([CELLS.slice(0, 12)], { total: 1, page: 1, pageCount: 1 }), ROUTE_TEXTS.changedColumns],
    [listPage([CELLS], { total: 1, page: 1, pageCount: 1 }, false), ROUTE_TEXTS.unexpectedPage],
    [listPage([CELLS], null), ROUTE_TEXTS.missingPagination],
    [listPage([CELLS], { page: 1, pageCount: 1 }), ROUTE_TEXTS.missingPagination],
    [listPage([CELLS], { total: 1, page: 2, pageCount: 1 }), ROUTE_TEXTS.invalidPagination],
    [listPage([CELLS, CELLS], { total: 1, page: 1, pageCount: 1 }), ROUTE_TEXTS.invalidPagination],
    [listPage([CELLS], { total: 0, page: 1, pageCount: 1 }), ROUTE_TEXTS.invalidPagination],
    [listPage([CELLS], { total: 30, page: 2, pageCount: 2 }), ROUTE_TEXTS.paginationChanged],
  ])("refuses a broken page (%#)", (html, message) => {
    expect(() => readListPage(html, 1)).toThrow(message);
  });

  it("reads a page saying 暂无数据 as empty, with the empty page's defaults", () => {
    expect(readListPage(listPage([["暂无数据"]], { page: 1 }), 1)).toEqual({ rows: [], total: 0, page: 1, pageCount: 1 });
  });
});

describe("ground-motion route", () => {
  const query = (start: string, end: string, page = "1") => new URLSearchParams({ start, end, page });

  function route(now = { value: Date.parse("2024-02-01T00:00:00Z") }) {
    const fake = upstreamFake();
    const answer = createGroundMotionRoute({ fetch: fake.fetcher, base: () => BASE, now: () => now.value });
    return { fake, answer, now };
  }

  it.each([
    ["2019-12-31", "2020-01-05", "1"],
    ["2024-01-01", "2024-02-02", "1"],
    ["2024-01-05", "2024-01-04", "1"],
    ["2024-01-01", "2024-01-05", "0"],
    ["2024-01-01", "2024-01-05", "5001"],
    ["2024-01-01", "2024-01-05", "1.5"],
    ["2024-1-1", "2024-01-05", "1"],
  ])("refuses %s … %s page %s", async (start, end, page) => {
    await expect(route().answer(query(start, end, page))).rejects.toThrow(ROUTE_TEXTS.invalidQuery);
  });

  it("answers the first page with the upstream address and its totals", async () => {
    const { fake, answer } = route();
    const pending = answer(query("2024-01-01", "2024-01-31"));
    const call = await fake.next();
    expect(call.url).toBe(`${BASE}/datashare/report.shtml?PAGEID=ground_motion_list&begtime=2024-01-01&endtime=2024-02-01&minM=4&maxM=10&report1_PAGENO=1`);
    call.release(listPage([CELLS], { total: 1, page: 1, pageCount: 1 }));
    const response = await pending;
    expect(response.status).toBe(200);
    expect(await response.text()).toBe(
      `{"rows":[${JSON.stringify(CELLS)}],"total":1,"page":1,"pageCount":1,"sourceUrl":"${call.url}","fetchedAt":"2024-02-01T00:00:00.000Z"}`,
    );
  });

  it("reads page 1 for the totals before a later page, and refuses a page past the last", async () => {
    const { fake, answer } = route();
    const pending = answer(query("2024-01-01", "2024-01-31", "2"));
    (await fake.next()).release(listPage([CELLS], { total: 150, page: 1, pageCount: 2 }));
    const second = await fake.next();
    expect(new URL(second.url).searchParams.toString()).toBe(
      "PAGEID=ground_motion_list&begtime=2024-01-01&endtime=2024-02-01&minM=4&maxM=10&report1_PAGENO=2&report1_RECORDCOUNT=150&report1_PAGECOUNT=2&report1_ALLDATASETS_RECORDCOUNT=report1__default_default_default_key__default_default_default_key%3D150%3B",
    );
    second.release(listPage([CELLS], { total: 150, page: 2, pageCount: 2 }));
    expect(JSON.parse(await (await pending).text())).toMatchObject({ total: 150, page: 2, pageCount: 2 });
    // Page 1 is cached now: asking past the end needs no upstream call.
    await expect(answer(query("2024-01-01", "2024-01-31", "3"))).rejects.toThrow(ROUTE_TEXTS.pageOutOfRange);
    expect(fake.pending).toHaveLength(0);
  });

  it("shares identical calls, refuses a third concurrent call with BUSY, and caches for five minutes", async () => {
    const { fake, answer, now } = route();
    const first = answer(query("2024-01-01", "2024-01-31"));
    const same = answer(query("2024-01-01", "2024-01-31"));
    const other = answer(query("2024-02-01", "2024-02-10"));
    await expect(answer(query("2024-03-01", "2024-03-10"))).rejects.toThrow(ROUTE_TEXTS.busy);
    const a = await fake.next();
    const b = await fake.next();
    expect(fake.pending).toHaveLength(0);
    for (const call of [a, b]) call.release(listPage([CELLS], { total: 1, page: 1, pageCount: 1 }));
    await Promise.all([first, same, other]);
    await answer(query("2024-01-01", "2024-01-31"));
    expect(fake.pending).toHaveLength(0);
    now.value += 5 * 60_000;
    const again = answer(query("2024-01-01", "2024-01-31"));
    (await fake.next()).release(listPage([], { page: 1 }));
    expect(JSON.parse(await (await again).text())).toMatchObject({ rows: [], total: 0 });
  });

  it.each([
    ["a non-2xx answer", (call: Upstream) => call.release("busy", 502), ROUTE_TEXTS.unavailable],
    ["an answer over 1 MiB", (call: Upstream) => call.release("x".repeat(1024 * 1024 + 1)), ROUTE_TEXTS.budget],
    ["a page of 12 cells", (call: Upstream) => call.release(listPage([CELLS.slice(1)], { total: 1, page: 1, pageCount: 1 })), ROUTE_TEXTS.changedColumns],
  ])("fails on %s", async (_name, respond, message) => {
    const { fake, answer } = route();
    const pending = answer(query("2024-01-01", "2024-01-31"));
    respond(await fake.next());
    await expect(pending).rejects.toThrow(message);
  });
});
