// Runs inside Chromium: what one poll of the self-detection service costs the
// page at its largest: a 3,500,000-byte body of 132 events with the automatic
// cloud's evidence, read within its cap, checked against the closed schema and
// its rules, and its evidence taken, against JSON.parse of the same text alone.
import { evidenceMap, provenanceCorrections } from "@/eew/self-detection/association";
import { MAX_SNAPSHOT_BYTES, readJsonWithin } from "@/eew/self-detection/self-detection-client";
import { readSelfDetectedSnapshot } from "@/eew/self-detection/self-detected-schema";
import { isValidEvidenceBundle } from "@/seismic/hypocentre/evidence-bundle";

export interface SelfDetectionBenchResult {
  bodyBytes: number;
  events: number;
  sites: number;
  readMs: number;
  parseMs: number;
  ratio: number;
  evidenceTaken: number;
}

const ROUNDS = 15;
const EVENTS = 132;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

const iso = (ms: number) => new Date(ms).toISOString();

// The largest body the cap admits: sites are added evenly until one more round would cross it.
function largestBody(now: number): { text: string; sites: number } {
  const events = Array.from({ length: EVENTS }, (_, index) => ({
    id: `00000000-0000-4000-8000-${String(index).padStart(12, "0")}`,
    revision: 3,
    status: "active",
    occurredAt: iso(now - 9_000),
    issuedAt: iso(now - 1_000),
    expiresAt: iso(now + 120_000),
    epicenter: `宮城県沖 ${index}`,
    latitude: 38.2 + index / 1_000,
    longitude: 142.0,
    depthKm: 40,
    magnitude: 5.4,
    maxIntensity: 4,
    intensityScale: "jma",
    isFinal: false,
    qualityGrade: "B",
    cancelReason: null,
    provenance: "quorvel-cloud",
  }));
  const site = (event: number, index: number) => ({
    physicalId: `nied:N.S${event}X${index}`,
    latitude: 36 + (index % 400) / 100,
    longitude: 139 + (index % 300) / 100,
    observedAt: now - 5_000 + (index % 50),
    uncertaintySeconds: 0.5,
  });
  const build = (perEvent: number) =>
    JSON.stringify({
      current: { serverTime: iso(now), events },
      association: {
        schemaVersion: 2,
        serverTime: now,
        events: events.map((event, index) => {
          const sites = Array.from({ length: perEvent }, (_, n) => site(index, n));
          return {
            schemaVersion: 1,
            eventId: `quorvel-self:${event.id}`,
            revision: 3,
            generatedAt: now - 500,
            totalPhysicalStations: sites.length,
            complete: true,
            sites,
          };
        }),
      },
    });
  const bytes = (text: string) => new TextEncoder().encode(text).length;
  let perEvent = 1;
  while (bytes(build(perEvent * 2)) <= MAX_SNAPSHOT_BYTES) perEvent *= 2;
  let step = perEvent / 2;
  while (step >= 1) {
    if (bytes(build(perEvent + step)) <= MAX_SNAPSHOT_BYTES) perEvent += step;
    step = Math.floor(step / 2);
  }
  return { text: build(perEvent), sites: perEvent * EVENTS };
}

const responseOf = (bytes: Uint8Array) =>
  new Response(new Blob([bytes as Uint8Array<ArrayBuffer>]).stream(), { headers: { "content-type": "application/vnd.quorvel.eew-with-evidence+json" } });

async function run(): Promise<SelfDetectionBenchResult> {
  const now = Date.now();
  const { text, sites } = largestBody(now);
  const bytes = new TextEncoder().encode(text);
  const read: number[] = [];
  const parse: number[] = [];
  let evidenceTaken = 0;
  for (let round = 0; round < ROUNDS; round++) {
    let start = performance.now();
    const plain = JSON.parse(await responseOf(bytes).text()) as { current: { events: unknown[] } };
    parse.push(performance.now() - start);
    if (plain.current.events.length !== EVENTS) throw new Error("fixture");

    start = performance.now();
    const body = (await readJsonWithin(responseOf(bytes), MAX_SNAPSHOT_BYTES, "too large")) as { current: unknown; association: unknown };
    const snapshot = readSelfDetectedSnapshot(body.current);
    if (!snapshot) throw new Error("the fixture snapshot was refused");
    provenanceCorrections(body.association, snapshot.events, now);
    evidenceTaken = evidenceMap(body.association, snapshot.events, isValidEvidenceBundle, now).size;
    read.push(performance.now() - start);
  }
  const readMs = median(read);
  const parseMs = median(parse);
  return { bodyBytes: bytes.length, events: EVENTS, sites, readMs, parseMs, ratio: readMs / parseMs, evidenceTaken };
}

const output = document.querySelector("#result")!;
setTimeout(() => {
  run().then(
    (result) => {
      output.textContent = JSON.stringify(result);
      output.setAttribute("data-state", "done");
    },
    (error: unknown) => {
      output.textContent = String(error instanceof Error ? error.stack : error);
      output.setAttribute("data-state", "failed");
    },
  );
}, 0);
