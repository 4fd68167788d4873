// The earthquake catalogue's two heavy paths, in Node: merging clustered
// reports of five agencies into events (5,000 and 20,000 reports, to see that
// the cost grows near-linearly), and reading a 4 MiB USGS feed the way the
// loader reads an answer (bytes decoded, parsed, turned into reports, handed
// on newest first) against a bare JSON.parse of the same body. Numbers, not
// assertions.
//
// Merging reads each report's origin time and place once and keeps them with
// the report object: every timed round gets fresh copies, as a new answer
// brings, so no round rides on the previous one's readings. Besides the first
// merge, the store's refresh is timed: one agency's answer arrives anew and is
// merged with the others' held reports, the previous events and the priority.
//   npm run bench
import { cpus, loadavg } from "node:os";
import { it } from "vitest";
import { mergeCatalogueReports } from "../src/catalogue/catalogue-merge";
import { startCatalogueLoader } from "../src/catalogue/catalogue-loader";
import type { CatalogueReport } from "../src/catalogue/catalogue-report";
import { defaultSourcePriority } from "../src/catalogue/catalogue-sources";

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

// The median and the best of `rounds` runs, in wall time and in the process's
// CPU time: on a shared, loaded machine the best run is the one least
// disturbed by other work, and CPU time leaves out the waits for a core.
// `prepare` runs before each round, untimed.
interface Timing {
  median: number;
  best: number;
  cpu: number;
}
async function timings<T>(rounds: number, prepare: () => T, run: (input: T) => unknown): Promise<Timing> {
  const times: number[] = [];
  const cpus: number[] = [];
  for (let i = 0; i < rounds; i += 1) {
    const input = prepare();
    const cpu = process.cpuUsage();
    const start = performance.now();
    await run(input);
    times.push(performance.now() - start);
    const used = process.cpuUsage(cpu);
    cpus.push((used.user + used.system) / 1000);
  }
  times.sort((a, b) => a - b);
  cpus.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)]!, best: times[0]!, cpu: cpus[Math.floor(cpus.length / 2)]! };
}

// New objects with the same fields: what the next answer of the agencies brings.
const fresh = (reports: readonly CatalogueReport[]) => reports.map((report) => ({ ...report }));

const shown = (time: Timing) => `${time.median.toFixed(1)} ms (best ${time.best.toFixed(1)} ms, CPU ${time.cpu.toFixed(1)} ms)`;
const load = () => `load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} cores`;

const ratio = (large: Timing, small: Timing) =>
  `${(large.median / small.median).toFixed(2)} × the time for 4 × the reports (best ${(large.best / small.best).toFixed(2)}, CPU ${(large.cpu / small.cpu).toFixed(2)}; goal ≤ 5)`;

it("merging clustered reports", async () => {
  const small = clusteredReports(5_000);
  const large = clusteredReports(20_000);
  const events = mergeCatalogueReports(fresh(small)).length;
  const smallMs = await timings(21, () => fresh(small), (reports) => mergeCatalogueReports(reports));
  const largeMs = await timings(11, () => fresh(large), (reports) => mergeCatalogueReports(reports));

  // A refresh: the USGS answer arrives anew; the others' reports are the ones held.
  const refresh = (reports: readonly CatalogueReport[]) => {
    const held = fresh(reports);
    const previous = mergeCatalogueReports(held, [], defaultSourcePriority);
    return () => ({ reports: held.map((report) => (report.source === "usgs" ? { ...report } : report)), previous });
  };
  const smallRefresh = refresh(small);
  const largeRefresh = refresh(large);
  const smallAgainMs = await timings(21, smallRefresh, ({ reports, previous }) => mergeCatalogueReports(reports, previous, defaultSourcePriority));
  const largeAgainMs = await timings(11, largeRefresh, ({ reports, previous }) => mergeCatalogueReports(reports, previous, defaultSourcePriority));
  console.log(
    [
      `catalogue merge (Node, ${load()})`,
      `  first merge, 5,000 reports:  ${shown(smallMs)} (${events} events; goal ≤ 50 ms)`,
      `  first merge, 20,000 reports: ${shown(largeMs)}, ${ratio(largeMs, smallMs)}`,
      `  refresh, 5,000 reports:      ${shown(smallAgainMs)} (goal ≤ 50 ms)`,
      `  refresh, 20,000 reports:     ${shown(largeAgainMs)}, ${ratio(largeAgainMs, smallAgainMs)}`,
    ].join("\n"),
  );
}, 300_000);

it("a 4 MiB USGS feed against JSON.parse", async () => {
  // Newest first, as the agency lists its feeds.
  const features: unknown[] = [];
  let text = "";
  for (let i = 0; ; i += 1) {
    features.push({
      type: "Feature",
      id: `us7000${i}`,
      geometry: { type: "Point", coordinates: [140 + (i % 40) * 0.1, 35 - (i % 30) * 0.1, 10 + (i % 50)] },
      properties: {
        mag: 2 + (i % 50) / 10, place: `${i} km E of Somewhere, Region`, time: T0 - i * 60_000, updated: T0 - i * 60_000 + 5_000,
        url: `https://earthquake.usgs.gov/earthquakes/eventpage/us7000${i}`, detail: `https://earthquake.usgs.gov/fdsnws/event/1/query?eventid=us7000${i}&format=geojson`,
        felt: i % 7, mmi: i % 3 === 0 ? 3.4 : null, status: "reviewed", type: "earthquake", magType: "ml", nst: 20, rms: 0.5, gap: 90,
      },
    });
    if (i % 500 === 499) {
      text = JSON.stringify({ type: "FeatureCollection", features });
      if (text.length >= 4 * 1024 * 1024 - 4096) break;
    }
  }
  const bytes = new TextEncoder().encode(text);
  const body = { status: 200, headers: new Headers({ "content-type": "application/json" }), bytes };
  // The loader's whole read of one USGS answer: from the bytes to the reports it hands on.
  const loadOnce = () =>
    new Promise<number>((resolve, reject) => {
      const stop = startCatalogueLoader({
        sources: ["usgs"],
        request: async () => body,
        onEvents: (reports) => {
          stop();
          resolve(reports.length);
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
  const reports = await loadOnce();
  // JSON.parse of the body: its bytes made text, then parsed (what any reader
  // of a fetched body does first); and of the text alone, decoded untimed.
  const bodyParseMs = await timings(21, () => null, () => JSON.parse(new TextDecoder().decode(bytes)));
  const parseMs = await timings(21, () => new TextDecoder().decode(bytes), (decoded) => JSON.parse(decoded));
  const readMs = await timings(21, () => null, () => loadOnce());
  const against = (base: Timing) =>
    `${(readMs.median / base.median).toFixed(2)} (best ${(readMs.best / base.best).toFixed(2)}, CPU ${(readMs.cpu / base.cpu).toFixed(2)})`;
  console.log(
    [
      `USGS feed, ${(bytes.length / 1048576).toFixed(2)} MiB, ${features.length} features, ${reports} reports (Node, ${load()})`,
      `  JSON.parse of the body:  ${shown(bodyParseMs)}`,
      `  JSON.parse of the text:  ${shown(parseMs)}`,
      `  loader's read:           ${shown(readMs)}`,
      `  read / parse of the body: ${against(bodyParseMs)}; goal ≤ 3`,
      `  read / parse of the text: ${against(parseMs)}`,
    ].join("\n"),
  );
}, 300_000);
