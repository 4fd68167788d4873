import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { GroundMotionArchive, checkArchiveIndex, fetchPublicPage, PublicListPaging, readPublicAnswer } from "./ground-motion-sources";
import { GroundMotionError } from "./ground-motion-records";

const BASE = "https://data.example.test";

function row(station: string, time = "2024-01-05 03:04:05", latitude = "31.00", longitude = "103.2"): string[] {
  return ["E1", time, "30.5", "103", "10", "四川", "5.1", "SC", station, station, latitude, longitude, "50", "6.2", "120.5", "8.25", "II", ...new Array(7).fill("x")];
}

function monthFile(month: string, rows: string[][]): string {
  return JSON.stringify({ schemaVersion: 1, month, rows });
}

function sha(text: string): string {
  return createHash("sha256").update(text).digest("hex");
}

function manifest(months: Array<{ month: string; body: string; records: number; sha256?: string }>): string {
  return JSON.stringify({
    schemaVersion: 1,
    snapshot: "xls-0123456789abcdef",
    publishedAt: "2024-06-01T00:00:00Z",
    totalRecords: months.reduce((sum, month) => sum + month.records, 0),
    firstDate: "2020-01-01",
    lastDate: "2024-05-30",
    months: months.map((month) => ({
      month: month.month,
      sha256: month.sha256 ?? sha(month.body),
      records: month.records,
      bytes: new TextEncoder().encode(month.body).byteLength,
    })),
  });
}

// A fake data service: answers by path, records each request.
function service(files: Record<string, string>) {
  const requests: Array<{ url: string; init: RequestInit | undefined }> = [];
  const fetcher = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    requests.push({ url, init });
    const body = files[new URL(url).pathname];
    return body === undefined ? new Response("missing", { status: 404 }) : new Response(body, { status: 200 });
  }) as typeof fetch;
  return { fetcher, requests };
}

describe("archive", () => {
  const january = monthFile("2024-01", [row("A"), row("B")]);
  const files = (json: string, extra: Record<string, string> = {}) => ({
    "/datasets/ground-motion/manifest.json": json,
    "/datasets/ground-motion/xls-0123456789abcdef/2024-01.json": january,
    ...extra,
  });

  it("loads the month files of a range, checked, without credentials, cache or redirects", async () => {
    const { fetcher, requests } = service(files(manifest([{ month: "2024-01", body: january, records: 2 }])));
    const archive = new GroundMotionArchive({ fetch: fetcher, base: () => BASE });
    const load = await archive.load("2024-01-01", "2024-01-31");
    expect(load.records.map((record) => [record.station, record.origin])).toEqual([
      ["A", "archive"],
      ["B", "archive"],
    ]);
    expect(requests.map((request) => [request.url, request.init?.credentials, request.init?.redirect, request.init?.cache])).toEqual([
      [`${BASE}/datasets/ground-motion/manifest.json`, "omit", "error", "no-store"],
      [`${BASE}/datasets/ground-motion/xls-0123456789abcdef/2024-01.json`, "omit", "error", "no-store"],
    ]);
    await archive.load("2024-01-02", "2024-01-04");
    expect(requests.filter((request) => request.url.endsWith("2024-01.json"))).toHaveLength(1);
  });

  it("keeps only the dates asked for", async () => {
    const body = monthFile("2024-01", [row("A"), row("B", "2024-01-20 10:00:00")]);
    const { fetcher } = service(files(manifest([{ month: "2024-01", body, records: 2 }]), { "/datasets/ground-motion/xls-0123456789abcdef/2024-01.json": body }));
    const load = await new GroundMotionArchive({ fetch: fetcher, base: () => BASE }).load("2024-01-10", "2024-01-31");
    expect(load.records.map((record) => record.station)).toEqual(["B"]);
  });

  it.each([
    ["a month whose SHA-256 differs", manifest([{ month: "2024-01", body: january, records: 2, sha256: "0".repeat(64) }]), "groundMotion.archiveChecksum"],
    ["a month longer than its index says", manifest([{ month: "2024-01", body: january.slice(0, -3), records: 2 }]), "groundMotion.archiveChecksum"],
    ["a count that differs from the rows", manifest([{ month: "2024-01", body: january, records: 3 }]), "groundMotion.archiveCount"],
    ["an index over 128 KiB", " ".repeat(128 * 1024 + 1), "groundMotion.archiveSize"],
    ["an index that is not JSON", "{", "groundMotion.archiveIndex"],
    ["no index", undefined, "groundMotion.archiveTransport"],
  ])("refuses %s", async (_name, index, key) => {
    const all = files(index ?? "");
    if (index === undefined) delete (all as Record<string, string>)["/datasets/ground-motion/manifest.json"];
    const { fetcher } = service(all);
    await expect(new GroundMotionArchive({ fetch: fetcher, base: () => BASE }).load("2024-01-01", "2024-01-31")).rejects.toMatchObject({ key });
  });

  it.each([
    ["a row without station coordinates", [row("A", undefined, "", "")], "groundMotion.archiveCoordinates"],
    ["a row with one station coordinate", [row("A", undefined, "")], "groundMotion.archiveFields"],
    ["a row of another month", [row("A", "2024-02-01 10:00:00")], "groundMotion.archiveDate"],
    ["a row that does not parse", [row("A", "2024-01-05")], "groundMotion.archiveFields"],
    ["a short row", [row("A").slice(0, 23)], "groundMotion.archiveFields"],
    ["a text over 300 characters", [[...row("A").slice(0, 23), "x".repeat(301)]], "groundMotion.archiveFields"],
  ])("refuses %s", async (_name, rows, key) => {
    const body = monthFile("2024-01", rows);
    const { fetcher } = service(files(manifest([{ month: "2024-01", body, records: rows.length }]), { "/datasets/ground-motion/xls-0123456789abcdef/2024-01.json": body }));
    await expect(new GroundMotionArchive({ fetch: fetcher, base: () => BASE }).load("2024-01-01", "2024-01-31")).rejects.toMatchObject({ key });
  });

  it.each([
    [{ snapshot: "xls-123" }, "groundMotion.archiveIndex"],
    [{ schemaVersion: 2 }, "groundMotion.archiveIndex"],
    [{ totalRecords: 5 }, "groundMotion.archiveCount"],
    [{ months: [{ month: "2024-01", sha256: "a".repeat(64), records: 40_001, bytes: 10 }] }, "groundMotion.archiveIndex"],
    [{ months: [{ month: "2024-01", sha256: "a".repeat(64), records: 1, bytes: 16 * 1024 * 1024 + 1 }] }, "groundMotion.archiveIndex"],
  ])("checks the index %j", (change, key) => {
    const index = { ...JSON.parse(manifest([{ month: "2024-01", body: january, records: 2 }])), ...change };
    if ("months" in change) index.totalRecords = change.months[0]!.records;
    let answer = "ok";
    try {
      checkArchiveIndex(index);
    } catch (error) {
      answer = (error as GroundMotionError).key;
    }
    expect(answer).toBe(key);
  });
});

const PUBLIC_ROW = ["2024-01-05 03:04:05", "30.5", "103", "12", "5.2", "四川", "SC", "S1", "56", "6.4", "II", "130.0", "9.5"];
const answer = (change: Record<string, unknown> = {}) => ({ rows: [PUBLIC_ROW], total: 1, page: 1, pageCount: 1, sourceUrl: "x", fetchedAt: "2024-01-06T00:00:00Z", ...change });

describe("public list", () => {
  it.each([
    [answer({ rows: new Array(101).fill(PUBLIC_ROW), total: 101 }), "groundMotion.publicFormat"],
    [answer({ total: 1.5 }), "groundMotion.publicFormat"],
    [answer({ page: 2, pageCount: 2 }), "groundMotion.publicFormat"],
    [answer({ pageCount: 0 }), "groundMotion.publicFormat"],
    [answer({ fetchedAt: "later" }), "groundMotion.publicFormat"],
    [answer({ rows: [[1, 2]] }), "groundMotion.publicFields"],
    [answer({ rows: [PUBLIC_ROW.slice(1)] }), "groundMotion.publicFields"],
    [answer({ rows: [["2024-02-05 03:04:05", ...PUBLIC_ROW.slice(1)]] }), "groundMotion.publicOutOfRange"],
    [answer(), "ok"],
  ])("reads answer %# as %s", (value, key) => {
    let result = "ok";
    try {
      readPublicAnswer(value, 1, "2024-01-01", "2024-01-31");
    } catch (error) {
      result = (error as GroundMotionError).key;
    }
    expect(result).toBe(key);
  });

  it.each([
    [() => new Response("", { status: 404 }), "groundMotion.publicNotEnabled"],
    [() => new Response("", { status: 503 }), "groundMotion.publicUnavailable"],
    [
      () => {
        throw new TypeError("Failed to fetch");
      },
      "groundMotion.publicTransport",
    ],
    [() => new Response("<html>", { status: 200 }), "groundMotion.publicFormat"],
  ])("turns a failed answer into its text (%#)", async (respond, key) => {
    const fetcher = (async () => respond()) as unknown as typeof fetch;
    await expect(fetchPublicPage({ fetch: fetcher, base: () => "https://api.example.test" }, "2024-01-01", "2024-01-31", 1)).rejects.toMatchObject({ key });
  });

  it("asks the route for the dates and page", async () => {
    const urls: string[] = [];
    const fetcher = (async (input: RequestInfo | URL) => {
      urls.push(String(input));
      return new Response(JSON.stringify(answer()), { status: 200 });
    }) as typeof fetch;
    const page = await fetchPublicPage({ fetch: fetcher, base: () => "https://api.example.test/" }, "2024-01-01", "2024-01-31", 1);
    expect(urls).toEqual(["https://api.example.test/v1/observations/ground-motion?start=2024-01-01&end=2024-01-31&page=1"]);
    expect(page.records[0]!.origin).toBe("public");
  });

  it("fails when the total changes between pages and notes repeats and gaps", () => {
    const row2 = PUBLIC_ROW.map((cell, i) => (i === 7 ? "S2" : cell));
    const paging = new PublicListPaging();
    paging.add(readPublicAnswer(answer({ total: 3, pageCount: 2 }), 1, "2024-01-01", "2024-01-31"));
    expect([paging.loaded, paging.hasNext, paging.notice]).toEqual([1, true, null]);
    expect(() => paging.add(readPublicAnswer(answer({ total: 4, page: 2, pageCount: 2 }), 2, "2024-01-01", "2024-01-31"))).toThrow(
      expect.objectContaining({ key: "groundMotion.pagingChanged" }),
    );
    paging.add(readPublicAnswer(answer({ rows: [PUBLIC_ROW, row2], total: 3, page: 2, pageCount: 2 }), 2, "2024-01-01", "2024-01-31"));
    expect([paging.loaded, paging.hasNext, paging.complete, paging.notice]).toEqual([2, false, false, "groundMotion.pagingGaps"]);
  });
});
