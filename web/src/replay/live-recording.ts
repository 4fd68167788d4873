// The records of the live recording and how they are made and turned back
// into replay frames: pure functions, no storage.
//
// A station sample is [station id, then the 23 changing properties in the
// order of SAMPLE_FIELDS, null where absent]; everything else of a station
// feature is its metadata, stored once per station. A warning record keeps the
// EEW record as delivered. Sizes are counted as 2 bytes per character of a
// record's JSON text.

import type { StationFeature } from "@/map/station-lists";
import type { StationProperties } from "@/map/station-display";
import type { WarningRevision } from "@/eew/warning-types";
import type { ReplayFrame } from "./qwr-replay";

export const SAMPLE_FIELDS = [
  "updatedAt",
  "pgaUpdatedAt",
  "intensity",
  "surfaceIntensity",
  "undergroundIntensity",
  "instrumentalIntensity",
  "surfacePgaGal",
  "undergroundPgaGal",
  "pgaGal",
  "pgaEstimated",
  "maxPgaGal",
  "surfaceColor",
  "undergroundColor",
  "stationColor",
  "stationIcon",
  "hasData",
  "status",
  "sourceName",
  "measurementTimeVerified",
  "rawIntensityCode",
  "rawIntensityLabel",
  "intensityScale",
  "pgaSource",
] as const;

// Left out of the metadata besides the sample fields: they follow from the
// readings and are drawn again when a replay shows the station.
const DERIVED_FIELDS = ["acceleration", "stationMacroIcon"] as const;

const NOT_METADATA = new Set<string>([...SAMPLE_FIELDS, ...DERIVED_FIELDS]);

export type SampleValue = string | number | boolean | null;
export type StationSample = [string, ...SampleValue[]];

export interface WarningRecord {
  kind: "warning";
  at: number;
  warning: WarningRevision;
  recordId: string;
}

export interface StationsRecord {
  kind: "stations";
  at: number;
  samples: StationSample[];
  recordId: string;
}

export type LiveRecord = WarningRecord | StationsRecord;

export const recordBytes = (text: string): number => text.length * 2;

const validTime = (value: unknown): number | null => {
  if (typeof value !== "string" || value === "") return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
};

// A sample value as stored: plain values as they are, anything else (absent,
// NaN, objects) as null, so a sample is always a flat array of scalars.
function sampleValue(value: unknown): SampleValue {
  if (value === null || value === undefined) return null;
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" || typeof value === "boolean") return value;
  return null;
}

// Made at full length at once: the recorder keeps every sample it makes, and
// an array grown push by push leaves its outgrown stores behind.
export function sampleOf(feature: StationFeature): StationSample {
  const properties = feature.properties as Record<string, unknown>;
  const sample = new Array<SampleValue>(SAMPLE_FIELDS.length + 1) as StationSample;
  sample[0] = String(feature.id);
  for (let i = 0; i < SAMPLE_FIELDS.length; i += 1) sample[i + 1] = sampleValue(properties[SAMPLE_FIELDS[i]!]);
  return sample;
}

// Writes the feature's readings over a sample of the same station.
export function refillSample(sample: StationSample, feature: StationFeature): void {
  const properties = feature.properties as Record<string, unknown>;
  for (let i = 0; i < SAMPLE_FIELDS.length; i += 1) sample[i + 1] = sampleValue(properties[SAMPLE_FIELDS[i]!]);
}

// Whether the feature's readings equal a recorded sample, without building a
// new one. Runs for every station the map hands over, most of them unchanged:
// each field is read by name (one property site each) rather than by a
// computed key, which costs several times more across the feeds' many shapes.
// Follows SAMPLE_FIELDS field for field.
export function sampleUnchanged(sample: StationSample, feature: StationFeature): boolean {
  const p = feature.properties as Partial<Record<(typeof SAMPLE_FIELDS)[number], unknown>>;
  return (
    sample[1] === sampleValue(p.updatedAt) &&
    sample[2] === sampleValue(p.pgaUpdatedAt) &&
    sample[3] === sampleValue(p.intensity) &&
    sample[4] === sampleValue(p.surfaceIntensity) &&
    sample[5] === sampleValue(p.undergroundIntensity) &&
    sample[6] === sampleValue(p.instrumentalIntensity) &&
    sample[7] === sampleValue(p.surfacePgaGal) &&
    sample[8] === sampleValue(p.undergroundPgaGal) &&
    sample[9] === sampleValue(p.pgaGal) &&
    sample[10] === sampleValue(p.pgaEstimated) &&
    sample[11] === sampleValue(p.maxPgaGal) &&
    sample[12] === sampleValue(p.surfaceColor) &&
    sample[13] === sampleValue(p.undergroundColor) &&
    sample[14] === sampleValue(p.stationColor) &&
    sample[15] === sampleValue(p.stationIcon) &&
    sample[16] === sampleValue(p.hasData) &&
    sample[17] === sampleValue(p.status) &&
    sample[18] === sampleValue(p.sourceName) &&
    sample[19] === sampleValue(p.measurementTimeVerified) &&
    sample[20] === sampleValue(p.rawIntensityCode) &&
    sample[21] === sampleValue(p.rawIntensityLabel) &&
    sample[22] === sampleValue(p.intensityScale) &&
    sample[23] === sampleValue(p.pgaSource)
  );
}

// The station's feature without what changes from reading to reading.
export function metadataOf(feature: StationFeature): StationFeature {
  const properties: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(feature.properties)) if (!NOT_METADATA.has(key)) properties[key] = value;
  properties.id = String(feature.properties.id ?? feature.id);
  return { type: "Feature", id: String(feature.id), geometry: feature.geometry, properties: properties as StationProperties };
}

// Whether a feature is a live station reading worth recording (a test or a
// user's custom station is not).
export function isRecordedStation(feature: StationFeature): boolean {
  const properties = feature.properties;
  return properties?.hazard === "station" && properties.isTest !== true && properties.customData !== true && feature.id !== undefined;
}

// Checks the reading times of a run of features, reusing the answer while
// `updatedAt` stays the same text (feeds hand over whole frames of one time).
export class ReadingTimeCheck {
  private lastText: unknown = undefined;
  private lastValid = false;

  valid(properties: StationProperties): boolean {
    const updatedAt = properties.updatedAt;
    if (updatedAt !== this.lastText) {
      this.lastText = updatedAt;
      this.lastValid = validTime(updatedAt) !== null;
    }
    return this.lastValid || validTime(properties.pgaUpdatedAt) !== null;
  }
}

// The instant a warning is recorded at: the later of receive and issue time;
// null when either is not a valid time.
export function warningAt(warning: WarningRevision): number | null {
  const received = validTime(warning.receivedAt);
  const issued = validTime(warning.issuedAt);
  if (received === null || issued === null) return null;
  return Math.max(received, issued);
}

export function isRecordedWarning(warning: WarningRevision): boolean {
  return warning.isTest !== true && warning.messageType !== "test";
}

// One delivery of one report: a second delivery of the same key is a repeat.
export function warningKey(warning: WarningRevision): string {
  return [warning.source?.id, warning.rawSourceLabel, warning.sourceEventId, warning.revision, warning.messageType, warning.isFinal === true].map((part) => String(part ?? "")).join(":");
}

// The station feature a sample shows: the metadata with the recorded values on it.
export function featureOf(metadata: StationFeature, sample: StationSample): StationFeature {
  const properties: Record<string, unknown> = { ...metadata.properties };
  for (let i = 0; i < SAMPLE_FIELDS.length; i += 1) {
    const value = sample[i + 1];
    if (value !== null && value !== undefined) properties[SAMPLE_FIELDS[i]!] = value;
  }
  return { type: "Feature", id: metadata.id, geometry: metadata.geometry, properties: properties as StationProperties };
}

// The replay frame of a record; null for a station record none of whose
// stations has metadata.
export function frameOf(record: LiveRecord, metadata: ReadonlyMap<string, StationFeature>): ReplayFrame | null {
  if (record.kind === "warning") return { kind: "warning", at: record.at, warning: record.warning as unknown as Record<string, unknown> };
  const features: StationFeature[] = [];
  for (const sample of record.samples) {
    const meta = metadata.get(sample[0]);
    if (meta) features.push(featureOf(meta, sample));
  }
  return features.length > 0 ? { kind: "stations", at: record.at, features } : null;
}

// A record read back from storage, checked for the shape the recorder writes.
export function isLiveRecord(value: unknown): value is LiveRecord {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  if (typeof record.at !== "number" || !Number.isFinite(record.at) || typeof record.recordId !== "string") return false;
  if (record.kind === "warning") return typeof record.warning === "object" && record.warning !== null;
  return record.kind === "stations" && Array.isArray(record.samples) && record.samples.every((sample) => Array.isArray(sample) && typeof sample[0] === "string");
}
