// A small synthetic Wenchuan package for tests: two scene stations, an
// alignment index with four records and two models, and the records' samples.
// Every value is made here; nothing stands for a real recording.

import { replaySha256 } from "@/replay/qwr-package";
import { buildQwr, type BuilderEntry } from "@/replay/testing/qwr-builder";

export const FIXTURE_T0 = Date.UTC(2026, 0, 1, 0, 0, 0);
export const FIXTURE_ORIGIN = FIXTURE_T0 + 3_000;
export const FIXTURE_MANIFEST = "fixture-scene-v2";

interface FixtureRecord {
  id: string;
  stationId: string;
  dt: number;
  count: number;
  component: string;
  warnings?: string[];
  candidate?: number | null;
}

// Quiet noise, then a P onset at `pick` seconds growing into S-like motion.
function syntheticSamples(count: number, dt: number, pick: number, peak = 60): Float64Array {
  const samples = new Float64Array(count);
  for (let i = 0; i < count; i += 1) {
    const t = i * dt;
    const noise = 0.4 * Math.sin(i * 1.7) + 0.2 * Math.sin(i * 0.31);
    const after = t - pick;
    samples[i] = after < 0 ? noise : noise + peak * Math.min(1, after / 4) * Math.exp(-Math.max(0, after - 4) / 6) * Math.sin(after * 9);
  }
  return samples;
}

function float64Bytes(values: Float64Array): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(values.length * 8);
  const view = new DataView(bytes.buffer);
  values.forEach((value, i) => view.setFloat64(i * 8, value, true));
  return bytes;
}

function envelopeBytes(bins: number[]): Uint8Array<ArrayBuffer> {
  const values: number[] = [];
  for (let k = 0; k < bins.length; k += 1) values.push(-bins[k]!, bins[k]!);
  const bytes = new Uint8Array(values.length * 4);
  const view = new DataView(bytes.buffer);
  values.forEach((value, i) => view.setFloat32(i * 4, value, true));
  return bytes;
}

const FIXTURE_RECORDS: FixtureRecord[] = [
  { id: "rec-7-ud", stationId: "st-7", dt: 0.005, count: 6_000, component: "UD", candidate: 8 },
  { id: "rec-7-ew", stationId: "st-7", dt: 0.01, count: 3_000, component: "EW", candidate: 8.2 },
  { id: "rec-99-ud", stationId: "st-99", dt: 0.003, count: 3_000, component: "UD", candidate: null },
  { id: "rec-3-ud", stationId: "st-3", dt: 0.01, count: 1_000, component: "UD", warnings: ["declared_count_mismatch_requires_review"], candidate: 2 },
];

export interface WenchuanFixture {
  scene: Record<string, unknown>;
  index: Record<string, unknown>;
  envelopes: Uint8Array<ArrayBuffer>;
  samples: Map<string, Float64Array>;
  hashes: Map<string, string>;
}

const iso = (ms: number) => new Date(ms).toISOString();

// The scene: two stations whose envelopes lie in the one envelope file.
function fixtureScene(): Record<string, unknown> {
  const channel = (startAt: number, binCount: number, byteOffset: number, extra: Record<string, unknown>) => ({
    component: "UD",
    file: `raw-${byteOffset}.txt`,
    recordId: `base-${byteOffset}`,
    dt: 0.01,
    samples: binCount * 10,
    binCount,
    byteOffset,
    startAt: iso(startAt),
    actualStartAt: iso(startAt),
    timingBasis: "absolute_observed",
    eligibleForIndependentHyp: true,
    pickQuality: "A",
    pickReviewStatus: "accepted",
    pickTime: null,
    pickAvailableAt: null,
    syncStatus: "confirmed",
    ...extra,
  });
  return {
    version: 2,
    binSeconds: 0.1,
    startAt: iso(FIXTURE_T0),
    originAt: iso(FIXTURE_ORIGIN),
    scenario: { missing_data: "no_data", transport_delay_s: 0 },
    reconstructionLabel: "合成重建 · 测试",
    envelopeSha256: "",
    manifestSha256: FIXTURE_MANIFEST,
    catalogue: [
      { id: "f1", occurredAt: iso(FIXTURE_T0 - 86_400_000), place: "合成前震", latitude: 31.1, longitude: 103.5, magnitude: 5.1, magnitudeType: "Ms", depthKm: 12, originalSource: "合成目录", locationSource: "合成定位", magnitudeSource: "合成震级" },
    ],
    stations: [
      {
        ordinal: 99,
        stationInstanceId: "st-99",
        name: "合成甲站",
        code: "A99",
        recordCodes: ["A99"],
        latitude: 31.4,
        longitude: 103.9,
        coordinateQuality: "coarse",
        sourceCrs: "WGS84",
        coordinateVersion: 1,
        allowedForTimingAlignment: true,
        allowedForHypReplay: true,
        channels: [channel(FIXTURE_T0 + 1_000, 120, 0, {})],
      },
      {
        ordinal: 7,
        stationInstanceId: "st-7",
        name: "合成乙站",
        code: "B07",
        recordCodes: ["B07"],
        latitude: 32.0,
        longitude: 104.6,
        coordinateQuality: "epoch_uncertain",
        sourceCrs: "unknown",
        coordinateVersion: 1,
        allowedForTimingAlignment: true,
        allowedForHypReplay: false,
        channels: [channel(FIXTURE_T0 + 9_000, 80, 960, { timingBasis: "model_aligned", actualStartAt: null, eligibleForIndependentHyp: false, pickQuality: "baseline" })],
      },
    ],
    alignedStationCount: 1,
    alignedChannelCount: 1,
    alignmentWarning: "",
  };
}

// The alignment index over the records whose digests `hashes` holds.
function fixtureIndex(hashes: Map<string, string>): Record<string, unknown> {
  const station = (id: string, name: string, code: string, latitude: number, longitude: number, quality: string, extra: Record<string, unknown> = {}) => ({
    station_instance_id: id,
    name,
    station_code: code,
    latitude,
    longitude,
    coordinate_quality: quality,
    source_crs: "WGS84",
    source_url: "https://example.org/stations",
    source_locator: `表 2 · ${code}`,
    source_quality_raw: "B",
    catalog_lon: longitude + 0.05,
    catalog_lat: latitude - 0.05,
    recommended_lon: longitude,
    recommended_lat: latitude,
    allowed_for_timing_alignment: true,
    allowed_for_hyp_replay: true,
    coordinate_assumptions: [],
    identity_status: "unique",
    alias_status: "none",
    ...extra,
  });
  return {
    version: 1,
    manifestSha256: FIXTURE_MANIFEST,
    records: FIXTURE_RECORDS.map((record) => ({
      id: record.id,
      stationId: record.stationId,
      sha256: hashes.get(record.id),
      count: record.count,
      dt: record.dt,
      component: record.component,
      file: `${record.id}.txt`,
      warnings: record.warnings ?? [],
      syncStatus: "confirmed",
      candidate: record.candidate ?? null,
      reviewStatus: record.component === "UD" ? "accepted" : "pending",
    })),
    stations: [
      station("st-99", "合成甲站", "A99", 31.4, 103.9, "coarse"),
      station("st-7", "合成乙站", "B07", 32.0, 104.6, "epoch_uncertain", { coordinate_assumptions: ["坐标取自后期台站表"], allowed_for_hyp_replay: false }),
      station("st-3", "合成丙站", "C03", 30.6, 103.0, "conflict", { identity_status: "ambiguous", alias_status: "pending" }),
    ],
    models: [
      { id: "iasp91", url: "https://example.org/iasp91", curve: [[0, 0], [50, 8], [100, 15], [200, 28], [400, 52], [800, 95]] },
      { id: "ak135", url: "https://example.org/ak135", curve: [[0, 0], [100, 14.8], [200, 27.6], [400, 51.5]] },
    ],
    travels: {
      "st-99": { iasp91: { seconds: 10, phase: "P", failure: "" }, ak135: { seconds: 9.9, phase: "P", failure: "" } },
      "st-7": { iasp91: { seconds: 20, phase: "Pn", failure: "" }, ak135: { seconds: null, phase: "", failure: "no_valid_first_P_ray" } },
      "st-3": { iasp91: { seconds: 12, phase: "P", failure: "" } },
    },
    event: { origin_utc: new Date(FIXTURE_ORIGIN).toISOString(), latitude: 31.0, longitude: 103.4 },
  };
}

// The parts of the package; `edit` may change the scene or the index before the digests are taken.
export async function wenchuanFixture(edit?: (fixture: WenchuanFixture) => void): Promise<WenchuanFixture> {
  // Station 99: 120 absolutely timed bins from 1 s after the start; station 7: 80 reviewed bins from 9 s.
  const bins99 = Array.from({ length: 120 }, (_, k) => (k < 30 ? 0.5 : 40 * Math.exp(-(k - 30) / 40)));
  const bins7 = Array.from({ length: 80 }, (_, k) => (k < 20 ? 0.3 : 12 * Math.exp(-(k - 20) / 30)));
  const envelopes = envelopeBytes([...bins99, ...bins7]);
  const scene = fixtureScene();
  const samples = new Map<string, Float64Array>();
  const hashes = new Map<string, string>();
  for (const record of FIXTURE_RECORDS) {
    const values = syntheticSamples(record.count, record.dt, record.candidate ?? 3);
    samples.set(record.id, values);
    hashes.set(record.id, await replaySha256(float64Bytes(values)));
  }
  const index = fixtureIndex(hashes);
  const fixture = { scene, index, envelopes, samples, hashes };
  edit?.(fixture);
  if (!scene.envelopeSha256) scene.envelopeSha256 = await replaySha256(fixture.envelopes);
  return fixture;
}

// The fixture as a ".qwr" package of the Wenchuan scenario; `withAlignment`
// false leaves the alignment material out.
export async function wenchuanFixturePackage(fixture: WenchuanFixture, withAlignment = true): Promise<Uint8Array<ArrayBuffer>> {
  const entries: BuilderEntry[] = [
    { path: "scene.json", data: fixture.scene, encoding: "gzip" },
    { path: "envelopes.bin", data: fixture.envelopes },
  ];
  if (withAlignment) {
    entries.push({ path: "alignment/index.json", data: fixture.index, encoding: "gzip" });
    for (const [id, values] of fixture.samples) entries.push({ path: `alignment/records/${id}.bin`, data: float64Bytes(values), encoding: "gzip" });
  }
  return buildQwr({ scenario: "wenchuan-2008", label: "汶川合成测试场景", version: 1, entries });
}
