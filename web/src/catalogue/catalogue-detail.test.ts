import { describe, expect, it } from "vitest";
import { translateText } from "@/i18n/text-tables";
import type { FetchedBody } from "@/platform/bounded-fetch";
import { DETAIL_MISMATCH, loadCatalogueDetail } from "./catalogue-detail";
import type { CatalogueReport } from "./catalogue-report";

const base: CatalogueReport = {
  id: "usgs-us1",
  sourceEventId: "us1",
  source: "usgs",
  sourceLabel: "USGS",
  provider: "USGS",
  occurredAt: "2026-01-01T00:00:00.000Z",
  latitude: 0,
  longitude: 0,
  place: "x",
  magnitude: 6,
  magnitudeType: "mww",
  depthKm: 10,
  intensity: null,
  intensityScale: "china",
  status: "reviewed",
  feltReports: 3,
};

function answer(document: unknown, seen: string[] = []) {
  return async (address: string): Promise<FetchedBody> => {
    seen.push(address);
    return { status: 200, headers: new Headers({ "content-type": "application/json" }), bytes: new TextEncoder().encode(JSON.stringify(document)) } as FetchedBody;
  };
}

const signal = new AbortController().signal;

describe("catalogue details", () => {
  it("without a detail document answers the report's own fields and fetches nothing", async () => {
    const seen: string[] = [];
    expect(await loadCatalogueDetail(base, signal, answer({}, seen))).toEqual({ mechanisms: [], intensityAreas: [], feltReports: 3, quality: null });
    expect(seen).toEqual([]);
  });

  it("reads a USGS document's preferred solution, felt count and quality", async () => {
    const product = (weight: number, status: string, strike: number) => ({
      status,
      source: "us",
      preferredWeight: weight,
      updateTime: 1767225600000,
      properties: { "nodal-plane-1-strike": String(strike), "nodal-plane-1-dip": "45", "nodal-plane-1-rake": "90", "derived-magnitude-type": "Mww" },
    });
    const document = {
      id: "us1",
      properties: { felt: 12, nst: 40, rms: 0.8, gap: 20, products: { "moment-tensor": [product(1, "UPDATE", 10), product(5, "UPDATE", 20), product(9, "DELETE", 30)], "focal-mechanism": [{ properties: {} }] } },
    };
    const detail = await loadCatalogueDetail({ ...base, detailUrl: "https://earthquake.usgs.gov/x/us1.geojson" }, signal, answer(document));
    expect(detail.mechanisms.map((mechanism) => [mechanism.agency, mechanism.method, mechanism.planes[0]?.strike])).toEqual([
      ["US", "Mww", 20],
      ["US", "Mww", 10],
    ]);
    expect([detail.feltReports, detail.quality]).toEqual([12, { stations: 40, rms: 0.8, gap: 20 }]);
  });

  it.each([
    ["usgs", { id: "us2", properties: {} }],
    ["cwa", { id: "other", list: {} }],
  ])("%s: a document of another event is refused", async (source, document) => {
    await expect(loadCatalogueDetail({ ...base, source, detailUrl: "https://x/detail" }, signal, answer(document))).rejects.toThrow(translateText(DETAIL_MISMATCH));
  });

  it("lists the CWA towns with a valid grade, strongest first", async () => {
    const document = {
      id: "us1",
      list: {
        花莲县: { int: 5, town: { 秀林乡: { int: 5 }, 吉安乡: { int: 6 }, 无效: { int: 12 } } },
        宜兰县: { int: 3, town: { 南澳乡: { int: 3 }, 小数: { int: 2.5 } } },
      },
    };
    const detail = await loadCatalogueDetail({ ...base, source: "cwa", detailUrl: "https://x/detail" }, signal, answer(document));
    expect(detail.intensityAreas).toEqual([
      { name: "花莲县 · 吉安乡", intensity: "5强" },
      { name: "花莲县 · 秀林乡", intensity: "5弱" },
      { name: "宜兰县 · 南澳乡", intensity: "3" },
    ]);
  });
});
