import { afterEach, describe, expect, it, vi } from "vitest";
import type { CatalogueDetail } from "@/catalogue/catalogue-detail";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import { detailRevisionKey, loadEventDetails, type DetailLoader } from "./event-details";
import { fixtureReport } from "./information-fixtures";

afterEach(() => vi.useRealTimers());

const detail = (felt: number): CatalogueDetail => ({ mechanisms: [], intensityAreas: [], feltReports: felt, quality: null });
const usgs = fixtureReport("usgs", "us1", { detailUrl: "https://earthquake.usgs.gov/detail/us1.geojson" });
const cwa = fixtureReport("cwa", "114001", { detailUrl: "https://api.example.test/cwa/114001" });
const plain = fixtureReport("cenc", "c1");

describe("loading an event's detail documents", () => {
  it("loads every report with a document at once and fails per report", async () => {
    const started: string[] = [];
    const load: DetailLoader = async (report) => {
      started.push(report.id);
      if (report.source === "cwa") throw new Error("502");
      return detail(7);
    };
    const result = await loadEventDetails([usgs, plain, cwa], new AbortController().signal, load);
    expect(started).toEqual(["usgs-us1", "cwa-114001"]);
    expect([...result.details.keys()]).toEqual(["usgs-us1"]);
    expect([...result.failures.entries()]).toEqual([["cwa-114001", "CWA 详细报告暂时无法加载"]]);
  });

  it("ends a document still running at the set's limit, keeping the others", async () => {
    vi.useFakeTimers();
    const seen: { signal: AbortSignal | null } = { signal: null };
    const load: DetailLoader = (report, signal) => {
      if (report.source === "usgs") return Promise.resolve(detail(3));
      seen.signal = signal;
      return new Promise<CatalogueDetail>(() => {});
    };
    const pending = loadEventDetails([usgs, cwa], new AbortController().signal, load);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(seen.signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const result = await pending;
    expect(seen.signal?.aborted).toBe(true);
    expect(result.details.get("usgs-us1")?.feltReports).toBe(3);
    expect([...result.failures.keys()]).toEqual(["cwa-114001"]);
  });

  it("passes a cancel of the whole set to every document", async () => {
    const controller = new AbortController();
    const signals: AbortSignal[] = [];
    const load: DetailLoader = (_report, signal) => {
      signals.push(signal);
      return new Promise<CatalogueDetail>(() => {});
    };
    const pending = loadEventDetails([usgs, cwa], controller.signal, load);
    controller.abort();
    const result = await pending;
    expect(signals.every((signal) => signal.aborted)).toBe(true);
    expect(result.failures.size).toBe(2);
  });

  it("asks for a new load when a report's id or revision changes", () => {
    const base: CatalogueReport[] = [usgs, cwa];
    const key = detailRevisionKey(base);
    expect(detailRevisionKey([{ ...usgs }, { ...cwa }])).toBe(key);
    expect(detailRevisionKey([{ ...usgs, updatedAt: "2026-12-14T08:00:00Z" }, cwa])).not.toBe(key);
    expect(detailRevisionKey([usgs, { ...cwa, revisionKey: "r2" }])).not.toBe(key);
    expect(detailRevisionKey([usgs])).not.toBe(key);
  });
});
