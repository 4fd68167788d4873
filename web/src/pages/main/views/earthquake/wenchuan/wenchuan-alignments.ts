// The user's manual P-pick alignments of the Wenchuan records.
//
// A record without reliable absolute time is placed on the scene's timeline
// by a P pick (seconds from its first sample) and a model travel time: its
// first sample is at origin + (travel − pick) s. The alignments live in one
// localStorage file bound to a scene version (`manifestSha256`); a file of an
// older version is archived before a newer one replaces it, and stays pending
// until its picks are checked again against the new coordinates.
//
// Contract: nothing is saved or applied that `validateAlignments` refused; an
// applied alignment reads its record through the package's own digest check
// and the record's hash, and every outside count is bounded.

import { LOCAL_STORAGE, wenchuanAlignmentArchiveKey } from "@/platform/storage-inventory";
import { QwrError, isRecord, replaySha256, type QwrPackage } from "@/replay/qwr-package";

export const ALIGNMENT_TEXTS = {
  otherVersion: "对齐文件对应的资料版本不同",
  invalid: "对齐记录无效，或台站身份／坐标仍存在冲突",
  missingMaterial: "此回放文件未包含对齐资料，已有手动拾取继续保留，本次使用审核基线。",
  indexVersion: "回放与对齐资料版本不一致",
  pending: "坐标资料已更新，旧手动拾取已保留；请在对齐编辑器中重新校验后应用。",
  waveform: "波形校验失败",
  sampling: "该采样间隔暂不支持重现包络",
} as const;

export const ALIGNMENT_STORAGE_KEY = LOCAL_STORAGE.wenchuanManualAlignments;
const ALIGNMENT_INDEX_PATH = "alignment/index.json";
const alignmentRecordPath = (id: string) => `alignment/records/${id}.bin`;

// Bounds on the index and the stored file.
const MAX_RECORDS = 20_000;
const MAX_STATIONS = 5_000;
const MAX_MODELS = 32;
const MAX_CURVE_POINTS = 10_000;
const MAX_REASON_CHARS = 2_000;
const MAX_STORED_CHARS = 4_194_304;
const MAX_RECORD_SAMPLES = 8_388_608;
const RECORD_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;
const BLOCKING_WARNING = "declared_count_mismatch_requires_review";

export interface AlignmentRecord {
  id: string;
  stationId: string;
  sha256: string;
  count: number;
  dt: number;
  component: string;
  file: string;
  warnings: string[];
  syncStatus: string;
  candidate: number | null;
  reviewStatus: string;
}

export interface AlignmentStation {
  station_instance_id: string;
  name: string;
  station_code: string;
  latitude: number | null;
  longitude: number | null;
  coordinate_quality: string;
  source_crs: string;
  source_url: string;
  source_locator: string;
  source_quality_raw: string;
  catalog_lon: number | null;
  catalog_lat: number | null;
  recommended_lon: number | null;
  recommended_lat: number | null;
  allowed_for_timing_alignment: boolean;
  allowed_for_hyp_replay: boolean;
  coordinate_assumptions: string[];
  identity_status: string;
  alias_status: string;
}

export interface AlignmentModel {
  id: string;
  url: string;
  curve: [number, number | null][];
}

export interface AlignmentTravel {
  seconds: number | null;
  phase: string;
  failure: string;
}

export interface AlignmentIndex {
  version: 1;
  manifestSha256: string;
  records: AlignmentRecord[];
  stations: AlignmentStation[];
  models: AlignmentModel[];
  travels: Record<string, Record<string, AlignmentTravel>>;
  event: { origin_utc: number; latitude: number; longitude: number };
}

export interface Alignment {
  recordId: string;
  stationId: string;
  waveformHash: string;
  model: string;
  pickSeconds: number;
  reason: string;
  savedAt: string;
}

interface AlignmentFile {
  version: 1;
  manifestSha256: string;
  alignments: Alignment[];
}

const str = (value: unknown) => (typeof value === "string" ? value : "");
const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
const texts = (value: unknown, max = 64) => (Array.isArray(value) ? value.filter((item): item is string => typeof item === "string").slice(0, max) : []);

// ---------------------------------------------------------------- the index

function checkedIndex(raw: unknown): AlignmentIndex {
  const fail = () => new QwrError(ALIGNMENT_TEXTS.indexVersion);
  if (!isRecord(raw) || raw.version !== 1 || typeof raw.manifestSha256 !== "string") throw fail();
  if (!Array.isArray(raw.records) || raw.records.length > MAX_RECORDS) throw fail();
  if (!Array.isArray(raw.stations) || raw.stations.length > MAX_STATIONS) throw fail();
  if (!Array.isArray(raw.models) || raw.models.length > MAX_MODELS) throw fail();
  const event = raw.event;
  const origin = isRecord(event) && typeof event.origin_utc === "string" ? Date.parse(event.origin_utc) : Number.NaN;
  if (!isRecord(event) || !Number.isFinite(origin) || num(event.latitude) === null || num(event.longitude) === null) throw fail();
  const records: AlignmentRecord[] = raw.records.filter(isRecord).map((record) => ({
    id: str(record.id),
    stationId: str(record.stationId),
    sha256: str(record.sha256),
    count: Number.isSafeInteger(record.count) && (record.count as number) >= 0 ? (record.count as number) : 0,
    dt: num(record.dt) ?? 0,
    component: str(record.component),
    file: str(record.file),
    warnings: texts(record.warnings),
    syncStatus: str(record.syncStatus),
    candidate: num(record.candidate),
    reviewStatus: str(record.reviewStatus),
  }));
  const stations: AlignmentStation[] = raw.stations.filter(isRecord).map((s) => ({
    station_instance_id: str(s.station_instance_id),
    name: str(s.name),
    station_code: str(s.station_code),
    latitude: num(s.latitude),
    longitude: num(s.longitude),
    coordinate_quality: str(s.coordinate_quality),
    source_crs: str(s.source_crs),
    source_url: str(s.source_url),
    source_locator: str(s.source_locator),
    source_quality_raw: str(s.source_quality_raw),
    catalog_lon: num(s.catalog_lon),
    catalog_lat: num(s.catalog_lat),
    recommended_lon: num(s.recommended_lon),
    recommended_lat: num(s.recommended_lat),
    allowed_for_timing_alignment: s.allowed_for_timing_alignment === true,
    allowed_for_hyp_replay: s.allowed_for_hyp_replay === true,
    coordinate_assumptions: texts(s.coordinate_assumptions),
    identity_status: str(s.identity_status),
    alias_status: str(s.alias_status),
  }));
  const models: AlignmentModel[] = raw.models.filter(isRecord).map((model) => ({
    id: str(model.id),
    url: str(model.url),
    curve: (Array.isArray(model.curve) ? model.curve.slice(0, MAX_CURVE_POINTS) : [])
      .filter((point): point is unknown[] => Array.isArray(point) && num(point[0]) !== null)
      .map((point) => [point[0] as number, num(point[1])] as [number, number | null]),
  }));
  const travels: AlignmentIndex["travels"] = {};
  if (isRecord(raw.travels)) {
    const known = new Set(stations.map((station) => station.station_instance_id));
    for (const [stationId, byModel] of Object.entries(raw.travels)) {
      if (!known.has(stationId) || !isRecord(byModel)) continue;
      const entry: Record<string, AlignmentTravel> = {};
      for (const model of models) {
        const travel = byModel[model.id];
        if (isRecord(travel)) entry[model.id] = { seconds: num(travel.seconds), phase: str(travel.phase), failure: str(travel.failure) };
      }
      travels[stationId] = entry;
    }
  }
  return {
    version: 1,
    manifestSha256: raw.manifestSha256,
    records,
    stations,
    models,
    travels,
    event: { origin_utc: origin, latitude: event.latitude as number, longitude: event.longitude as number },
  };
}

// The package's alignment material, or null when it carries none.
export async function loadAlignmentIndex(pkg: QwrPackage | null, signal?: AbortSignal): Promise<AlignmentIndex | null> {
  if (!pkg || !pkg.has(ALIGNMENT_INDEX_PATH)) return null;
  return checkedIndex(await pkg.json(ALIGNMENT_INDEX_PATH, signal));
}

// One record's samples (gal), checked against its size and hash.
export async function loadAlignmentWaveform(pkg: QwrPackage, record: AlignmentRecord, signal?: AbortSignal): Promise<Float64Array> {
  const fail = () => new QwrError(ALIGNMENT_TEXTS.waveform);
  if (!RECORD_ID.test(record.id) || record.count < 1 || record.count > MAX_RECORD_SAMPLES) throw fail();
  const path = alignmentRecordPath(record.id);
  if (!pkg.has(path)) throw fail();
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = await pkg.bytes(path, signal);
  } catch (reason) {
    if (signal?.aborted) throw reason;
    throw fail();
  }
  if (bytes.byteLength !== record.count * 8 || (await replaySha256(bytes)) !== record.sha256) throw fail();
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const samples = new Float64Array(record.count);
  for (let i = 0; i < record.count; i += 1) samples[i] = view.getFloat64(i * 8, true);
  return samples;
}

// ---------------------------------------------------------------- validation

export const stationOf = (index: AlignmentIndex, id: string) => index.stations.find((station) => station.station_instance_id === id) ?? null;
export const recordOf = (index: AlignmentIndex, id: string) => index.records.find((record) => record.id === id) ?? null;
export const travelOf = (index: AlignmentIndex, stationId: string, model: string): AlignmentTravel | null => index.travels[stationId]?.[model] ?? null;

// Whether a station's identity and coordinates allow a computed time.
export const stationAllowsAlignment = (station: AlignmentStation) =>
  station.coordinate_quality !== "conflict" && station.coordinate_quality !== "missing" && station.allowed_for_timing_alignment;

// The pick range of a record, seconds from its first sample.
export const pickLimit = (record: AlignmentRecord) => (record.count - 1) * record.dt;

function checkedAlignment(index: AlignmentIndex, value: unknown): Alignment | null {
  if (!isRecord(value)) return null;
  const alignment: Alignment = {
    recordId: str(value.recordId),
    stationId: str(value.stationId),
    waveformHash: str(value.waveformHash),
    model: str(value.model),
    pickSeconds: num(value.pickSeconds) ?? Number.NaN,
    reason: str(value.reason),
    savedAt: str(value.savedAt),
  };
  const record = recordOf(index, alignment.recordId);
  const station = stationOf(index, alignment.stationId);
  if (!record || !station || record.stationId !== alignment.stationId) return null;
  if (!stationAllowsAlignment(station)) return null;
  if (alignment.waveformHash === "" || alignment.waveformHash !== record.sha256) return null;
  const travel = travelOf(index, alignment.stationId, alignment.model)?.seconds;
  if (travel === null || travel === undefined || !(travel > 0)) return null;
  if (!(record.dt > 0) || !(alignment.pickSeconds >= 0 && alignment.pickSeconds <= pickLimit(record))) return null;
  if (alignment.reason.trim() === "" || alignment.reason.length > MAX_REASON_CHARS) return null;
  if (record.warnings.includes(BLOCKING_WARNING)) return null;
  return alignment;
}

// The alignments of `file`, checked against `index`; throws the file's fault.
export function validateAlignments(index: AlignmentIndex, file: unknown): Alignment[] {
  if (!isRecord(file) || file.version !== 1 || file.manifestSha256 !== index.manifestSha256 || !Array.isArray(file.alignments)) {
    throw new QwrError(ALIGNMENT_TEXTS.otherVersion);
  }
  if (file.alignments.length > index.stations.length) throw new QwrError(ALIGNMENT_TEXTS.invalid);
  const seen = new Set<string>();
  const alignments: Alignment[] = [];
  for (const value of file.alignments) {
    const alignment = checkedAlignment(index, value);
    if (!alignment || seen.has(alignment.stationId)) throw new QwrError(ALIGNMENT_TEXTS.invalid);
    seen.add(alignment.stationId);
    alignments.push(alignment);
  }
  return alignments;
}

export function alignmentFile(index: AlignmentIndex, alignments: readonly Alignment[]): AlignmentFile {
  return { version: 1, manifestSha256: index.manifestSha256, alignments: alignments.map((alignment) => ({ ...alignment })) };
}

// ---------------------------------------------------------------- storage

// The stored file as it was written, or null (absent, unreadable or too large).
function storedAlignmentFile(): { manifestSha256: string; alignments: unknown[]; raw: string } | null {
  let raw: string | null;
  try {
    raw = localStorage.getItem(ALIGNMENT_STORAGE_KEY);
  } catch {
    return null;
  }
  if (raw === null || raw.length > MAX_STORED_CHARS) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!isRecord(parsed) || parsed.version !== 1 || typeof parsed.manifestSha256 !== "string" || !Array.isArray(parsed.alignments)) return null;
    return { manifestSha256: parsed.manifestSha256, alignments: parsed.alignments, raw };
  } catch {
    return null;
  }
}

// The stored alignments of this scene version (none when the file is of
// another version or does not pass the checks).
export function readAlignments(index: AlignmentIndex): Alignment[] {
  const stored = storedAlignmentFile();
  if (!stored || stored.manifestSha256 !== index.manifestSha256) return [];
  try {
    return validateAlignments(index, JSON.parse(stored.raw));
  } catch {
    return [];
  }
}

// Checks and stores `alignments` for this scene version; a stored file of
// another version is archived under its own key first.
export function saveAlignments(index: AlignmentIndex, alignments: readonly Alignment[]): Alignment[] {
  const file = alignmentFile(index, alignments);
  const checked = validateAlignments(index, file);
  const stored = storedAlignmentFile();
  if (stored && stored.manifestSha256 !== index.manifestSha256) localStorage.setItem(wenchuanAlignmentArchiveKey(stored.manifestSha256), stored.raw);
  localStorage.setItem(ALIGNMENT_STORAGE_KEY, JSON.stringify(file));
  return checked;
}

// A stored file of another scene version that still holds alignments.
export function pendingAlignmentFile(index: AlignmentIndex): { manifestSha256: string; alignments: unknown[] } | null {
  const stored = storedAlignmentFile();
  if (!stored || stored.manifestSha256 === index.manifestSha256 || stored.alignments.length === 0) return null;
  return { manifestSha256: stored.manifestSha256, alignments: stored.alignments };
}

interface Revalidation {
  accepted: Alignment[];
  rejectedStationIds: string[];
}

// Tests each alignment of the pending file alone against the new index and
// saves the accepted ones.
export function revalidatePreviousAlignments(index: AlignmentIndex): Revalidation {
  const pending = pendingAlignmentFile(index);
  if (!pending) return { accepted: [], rejectedStationIds: [] };
  const accepted: Alignment[] = [];
  const rejectedStationIds: string[] = [];
  for (const value of pending.alignments.slice(0, MAX_STATIONS)) {
    const single = { version: 1, manifestSha256: index.manifestSha256, alignments: [value] };
    try {
      const [alignment] = validateAlignments(index, single);
      if (accepted.some((other) => other.stationId === alignment!.stationId)) throw new QwrError(ALIGNMENT_TEXTS.invalid);
      accepted.push(alignment!);
    } catch {
      rejectedStationIds.push(isRecord(value) ? str(value.stationId) : "");
    }
  }
  saveAlignments(index, accepted);
  return { accepted, rejectedStationIds };
}

// ---------------------------------------------------------------- timing

// The record's first sample on the scene's timeline (Unix ms).
export function alignmentStart(index: AlignmentIndex, alignment: Alignment): number {
  const travel = travelOf(index, alignment.stationId, alignment.model)?.seconds ?? Number.NaN;
  return index.event.origin_utc + Math.round((travel - alignment.pickSeconds) * 1_000);
}

// The distance (km) at which the model's P time equals `seconds`, between
// two rising points of the curve (points without a time are passed over);
// null outside it.
export function referenceRadius(curve: readonly (readonly [number, number | null])[], seconds: number): number | null {
  const timed = curve.filter((point): point is readonly [number, number] => point[1] !== null);
  for (let i = 1; i < timed.length; i += 1) {
    const [d0, t0] = timed[i - 1]!;
    const [d1, t1] = timed[i]!;
    if (!(t1 > t0)) continue;
    if (seconds >= t0 && seconds <= t1) return d0 + ((seconds - t0) / (t1 - t0)) * (d1 - d0);
  }
  return null;
}

// Samples per 100 ms bin; throws when dt does not divide 0.1 s.
export function samplesPerBin(dt: number): number {
  const h = Math.round(0.1 / dt);
  if (!(dt > 0) || h < 1 || Math.abs(h * dt - 0.1) > 1e-9) throw new QwrError(ALIGNMENT_TEXTS.sampling);
  return h;
}

// (min, max) of each whole 100 ms bin of the samples.
export function envelopeBins(samples: Float64Array, dt: number): Float32Array {
  const h = samplesPerBin(dt);
  const count = Math.floor(samples.length / h);
  const bins = new Float32Array(count * 2);
  for (let bin = 0; bin < count; bin += 1) {
    let low = Infinity;
    let high = -Infinity;
    for (let i = bin * h; i < (bin + 1) * h; i += 1) {
      const value = samples[i]!;
      if (Number.isNaN(value)) {
        low = high = Number.NaN;
        break;
      }
      low = Math.min(low, value);
      high = Math.max(high, value);
    }
    bins[bin * 2] = low;
    bins[bin * 2 + 1] = high;
  }
  return bins;
}

// ---------------------------------------------------------------- applying

interface AppliedScene {
  data: Record<string, unknown>;
  envelopes: Uint8Array<ArrayBuffer>;
}

function recount(data: Record<string, unknown>): void {
  const stations = Array.isArray(data.stations) ? data.stations.filter(isRecord) : [];
  let alignedStations = 0;
  let alignedChannels = 0;
  for (const station of stations) {
    const aligned = (Array.isArray(station.channels) ? station.channels : []).filter((channel) => isRecord(channel) && channel.timingBasis === "model_aligned").length;
    alignedChannels += aligned;
    if (aligned > 0) alignedStations += 1;
  }
  data.alignedStationCount = alignedStations;
  data.alignedChannelCount = alignedChannels;
}

// The scene with the stored alignments applied: each aligned station's
// channels give way to one model-aligned channel whose envelopes are made
// from the record and appended to the envelope bytes.
export async function applyManualAlignments(
  data: Record<string, unknown>,
  envelopes: Uint8Array<ArrayBuffer>,
  pkg: QwrPackage | null,
  signal?: AbortSignal,
): Promise<AppliedScene> {
  const stored = storedAlignmentFile();
  if (!stored) return { data, envelopes };
  const index = await loadAlignmentIndex(pkg, signal);
  if (!index) return { data: { ...data, alignmentWarning: ALIGNMENT_TEXTS.missingMaterial }, envelopes };
  if (index.manifestSha256 !== data.manifestSha256) throw new QwrError(ALIGNMENT_TEXTS.indexVersion);
  if (pendingAlignmentFile(index)) return { data: { ...data, alignmentWarning: ALIGNMENT_TEXTS.pending }, envelopes };
  if (stored.manifestSha256 !== index.manifestSha256) return { data, envelopes };
  const alignments = validateAlignments(index, JSON.parse(stored.raw));
  if (alignments.length === 0) return { data, envelopes };

  const stations = (Array.isArray(data.stations) ? data.stations : []).map((station) => (isRecord(station) ? { ...station } : station));
  const parts: Uint8Array[] = [envelopes];
  let length = envelopes.byteLength + ((8 - (envelopes.byteLength % 8)) % 8);
  if (length !== envelopes.byteLength) parts.push(new Uint8Array(length - envelopes.byteLength));
  for (const alignment of alignments) {
    const record = recordOf(index, alignment.recordId)!;
    const target = stations.find((station) => isRecord(station) && station.stationInstanceId === alignment.stationId);
    if (!isRecord(target)) throw new QwrError(ALIGNMENT_TEXTS.invalid);
    const h = samplesPerBin(record.dt);
    const samples = await loadAlignmentWaveform(pkg!, record, signal);
    const bins = envelopeBins(samples, record.dt);
    const binCount = bins.length / 2;
    if (binCount < 1) throw new QwrError(ALIGNMENT_TEXTS.waveform);
    const bytes = new Uint8Array(bins.length * 4);
    const view = new DataView(bytes.buffer);
    bins.forEach((value, i) => view.setFloat32(i * 4, value, true));
    target.channels = [
      {
        component: record.component,
        file: record.file,
        recordId: record.id,
        dt: record.dt,
        samples: Math.max(record.count, binCount * h),
        binCount,
        byteOffset: length,
        startAt: new Date(alignmentStart(index, alignment)).toISOString(),
        actualStartAt: null,
        timingBasis: "model_aligned",
        eligibleForIndependentHyp: false,
        pickQuality: "manual_review",
        pickReviewStatus: "accepted",
        pickTime: null,
        pickAvailableAt: null,
        syncStatus: record.syncStatus,
      },
    ];
    parts.push(bytes);
    length += bytes.byteLength;
  }
  const joined = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    joined.set(part, at);
    at += part.byteLength;
  }
  const applied = { ...data, stations };
  recount(applied);
  return { data: applied, envelopes: joined };
}
