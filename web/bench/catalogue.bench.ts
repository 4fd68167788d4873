// The earthquake catalogue's two heavy paths, in Node: merging clustered
// reports of five agencies into events (5,000 and 20,000 reports, to see that
// the cost grows near-linearly), and reading a 4 MiB USGS feed against a bare
// JSON.parse of the same body. Numbers, not assertions.
//   npm run bench
import { it } from "vitest";
import { mergeCatalogueReports } from "../src/catalogue/catalogue-merge";
import { parseGeoJson } from "../src/catalogue/catalogue-parsers";
import type { CatalogueReport } from "../src/catalogue/catalogue-report";

const SOURCES = ["usgs", "emsc", "gfz", "ingv", "cenc"];
const T0 = Date.parse("2026-01-01T00:00:00Z");

// Quakes every 40 s over the world, each reported by the five agencies with
// small differences in time, place, magnitude and depth.
function clusteredReports(count: number): CatalogueReport[] {
  const reports: CatalogueReport[] = [];
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  for (let quake = 0; reports.length < count; quake += 1) {
    const latitude = random() * 120 - 60;
    const longitude = random() * 340 - 170;
    const magnitude = 2 + random() * 5;
    for (const source of SOURCES) {
      if (reports.length >= count) break;
      reports.push({
        id: `${source}-${quake}`,
        sourceEventId: String(quake),
        source,
        sourceLabel: source,
        provider: source,
        occurredAt: new Date(T0 + quake * 40_000 + random() * 8_000).toISOString(),
        latitude: latitude + (random() - 0.5) * 0.2,
        longitude: longitude + (random() - 0.5) * 0.2,
        place: "p",
        magnitude: Math.round((magnitude + (random() - 0.5) * 0.4) * 10) / 10,
        magnitudeType: null,
        depthKm: 10 + random() * 20,
        intensity: null,
        intensityScale: "china",
        status: "reviewed",
      });
    }
  }
  return reports;
}

// The median and the best of `rounds` runs: on a shared, loaded machine the
// best run is the one least disturbed by other work.
function timings(rounds: number, run: () => void): { median: number; best: number } {
  const times: number[] = [];
  for (let i = 0; i < rounds; i += 1) {
    const start = performance.now();
    run();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)]!, best: times[0]! };
}

const shown = (time: { median: number; best: number }) => `${time.median.toFixed(1)} ms (best ${time.best.toFixed(1)} ms)`;

it("merging clustered reports", () => {
  const small = clusteredReports(5_000);
  const large = clusteredReports(20_000);
  const smallMs = timings(15, () => mergeCatalogueReports(small));
  const largeMs = timings(7, () => mergeCatalogueReports(large));
  const events = mergeCatalogueReports(small).length;
  console.log(
    [
      "catalogue merge (Node)",
      `  5,000 reports:  ${shown(smallMs)} (${events} events; goal ≤ 50 ms)`,
      `  20,000 reports: ${shown(largeMs)}, ${(largeMs.median / smallMs.median).toFixed(2)} × the time for 4 × the reports (best ${(largeMs.best / smallMs.best).toFixed(2)}; goal ≤ 5)`,
    ].join("\n"),
  );
}, 300_000);

it("a 4 MiB USGS feed against JSON.parse", () => {
  const features: unknown[] = [];
  let text = "";
  for (let i = 0; ; i += 1) {
    features.push({
      type: "Feature",
      id: `us7000${i}`,
      geometry: { type: "Point", coordinates: [140 + (i % 40) * 0.1, 35 - (i % 30) * 0.1, 10 + (i % 50)] },
      properties: {
        mag: 2 + (i % 50) / 10, place: `${i} km E of Somewhere, Region`, time: T0 + i * 60_000, updated: T0 + i * 60_000 + 5_000,
        url: `https://earthquake.usgs.gov/earthquakes/eventpage/us7000${i}`, detail: `https://earthquake.usgs.gov/fdsnws/event/1/query?eventid=us7000${i}&format=geojson`,
        felt: i % 7, mmi: i % 3 === 0 ? 3.4 : null, status: "reviewed", type: "earthquake", magType: "ml", nst: 20, rms: 0.5, gap: 90,
      },
    });
    if (i % 500 === 499) {
      text = JSON.stringify({ type: "FeatureCollection", features });
      if (text.length >= 4 * 1024 * 1024 - 4096) break;
    }
  }
  const parseMs = timings(15, () => JSON.parse(text));
  const readMs = timings(15, () => parseGeoJson("usgs", JSON.parse(text)));
  console.log(
    [
      `USGS feed, ${(text.length / 1048576).toFixed(2)} MiB, ${features.length} features (Node)`,
      `  JSON.parse:            ${shown(parseMs)}`,
      `  JSON.parse + reports:  ${shown(readMs)}, ratio ${(readMs.median / parseMs.median).toFixed(2)} (best ${(readMs.best / parseMs.best).toFixed(2)}; goal ≤ 3)`,
    ].join("\n"),
  );
}, 300_000);
