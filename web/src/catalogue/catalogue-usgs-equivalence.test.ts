import { createHash } from "node:crypto";
import { expect, it } from "vitest";
import { startCatalogueLoader } from "./catalogue-loader";
import type { CatalogueReport } from "./catalogue-report";

// A USGS answer of 2,000 features with every shape the feed takes (automatic
// and reviewed, missing and odd fields, text numbers, times out of order,
// other event types, mechanisms, addresses that are not https): the loader's
// whole read must hand on the same reports, in the same order and with the
// same text, as it did when the digest of its answer was recorded.
const READ_DIGEST = "88e2a70f1046ebd4ba903c8d4312d830b94dde6377d121b5f06221087515479b";
const digest = (value: unknown) => createHash("sha256").update(JSON.stringify(value)).digest("hex");

function syntheticFeed(): string {
  let seed = 11;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const pick = <T>(values: readonly T[]) => values[Math.floor(random() * values.length)]!;
  const features: unknown[] = [];
  for (let i = 0; i < 2000; i += 1) {
    const time = 1.7e12 + Math.floor(random() * 5e8) * (random() < 0.05 ? -1 : 1);
    const properties: Record<string, unknown> = {
      mag: pick([Math.round(random() * 80) / 10, null, "4.5", " ", 120, -1.2]),
      place: pick([`${i} km E of Somewhere, Region`, "  padded place  ", "", null, undefined]),
      time: pick([time, time, time, time, time, time, time, time, String(time), "2024-01-01 12:00:00", "not a time", null]),
      updated: pick([time + 5_000, null, undefined, "2024-02-01T00:00:00Z"]),
      lastupdate: pick([undefined, time + 9_000]),
      url: pick([`https://earthquake.usgs.gov/earthquakes/eventpage/us${i}`, "http://x", "https://bad host/x", undefined]),
      detail: pick([`https://earthquake.usgs.gov/fdsnws/event/1/query?eventid=us${i}&format=geojson`, `https://earthquake.usgs.gov/q?id=${i}`, "", null, undefined]),
      felt: pick([i % 7, null, "3", undefined]),
      mmi: pick([3.4, null, "5", Number.NaN, undefined]),
      status: pick(["reviewed", "automatic", "deleted", undefined]),
      type: random() < 0.05 ? pick(["quarry blast", undefined]) : "earthquake",
      magType: pick(["ml", "mww", null, undefined]),
      magtype: pick([undefined, "mb"]),
      flynn_region: pick([undefined, "JAPAN"]),
      nst: pick([20, null, "7", undefined]),
      rms: pick([0.5, null, undefined]),
      gap: pick([90, "45.5", null]),
    };
    if (random() < 0.05) {
      properties.products = {
        "moment-tensor": [
          { source: "us", status: "UPDATE", preferredWeight: pick([1, 2, "3"]), updateTime: time + 1000, properties: { "derived-magnitude-type": "Mww", "derived-magnitude": "6.1", "nodal-plane-1-strike": "10", "nodal-plane-1-dip": "40", "nodal-plane-1-rake": "90", "nodal-plane-2-strike": String(i % 400), "nodal-plane-2-dip": "50", "nodal-plane-2-rake": "-90", "tensor-mrr": "1e18", "tensor-mtt": "x" } },
          { status: "DELETE", properties: { "nodal-plane-1-strike": "1", "nodal-plane-1-dip": "1", "nodal-plane-1-rake": "1" } },
        ],
        "focal-mechanism": [{ source: "nc", preferredWeight: 5, properties: { "beachball-type": "fm", "nodal-plane-1-strike": "20", "nodal-plane-1-dip": "30", "nodal-plane-1-rake": "10" } }],
      };
    }
    const coordinates = random() < 0.8 ? [140 + random() * 10, 35 - random() * 10, random() * 700] : pick([
      [140 + random() * 10, 35 - random() * 10, -3],
      [140 + random() * 10, 35 - random() * 10],
      [200, 10, 10],
      ["141.5", "38.25", "12"],
      [1],
    ]);
    const feature: Record<string, unknown> = {
      type: "Feature",
      id: random() < 0.9 ? `us7000${i}` : pick([` nc${i} `, i, null]),
      geometry: random() < 0.97 ? { type: "Point", coordinates } : null,
      properties: random() < 0.97 ? properties : null,
    };
    features.push(random() < 0.01 ? pick([null, 5, "x", []]) : feature);
  }
  return JSON.stringify({ type: "FeatureCollection", metadata: { count: features.length }, features });
}

it("reads a large synthetic USGS answer as it did when its answer was recorded", async () => {
  const bytes = new TextEncoder().encode(syntheticFeed());
  const reports = await new Promise<CatalogueReport[]>((resolve, reject) => {
    const stop = startCatalogueLoader({
      sources: ["usgs"],
      request: async () => ({ status: 200, headers: new Headers({ "content-type": "application/json" }), bytes }),
      onEvents: (list) => {
        stop();
        resolve(list);
      },
      onHealth: (health) => {
        const usgs = health.find((entry) => entry.source === "usgs");
        if (usgs?.error) {
          stop();
          reject(new Error(usgs.error));
        }
      },
    });
  });
  expect(reports.length).toBeGreaterThan(500);
  expect(digest(reports)).toBe(READ_DIGEST);
});
