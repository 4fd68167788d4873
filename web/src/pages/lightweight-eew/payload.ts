// The warning record the back end hands the lightweight page in its address:
// the query parameter "payload", Base64 (standard or URL-safe, padding
// optional) of the record's UTF-8 JSON, laid over the defaults below. Every
// field is checked for its type; a field of the wrong type keeps its default,
// and an unreadable payload gives the defaults alone.

import { translateText } from "@/i18n/text-tables";
import type { GeoPoint } from "@/seismic/eew-intensity-estimate";
import type { LongPeriodRange } from "@/seismic/long-period";

// Longer payloads are not read (a record is a few hundred bytes).
const MAX_PAYLOAD_CHARACTERS = 64 * 1024;

export type LightweightLocale = "zh-CN" | "zh-TW" | "en" | "ja";

export interface LightweightPayload {
  locale: LightweightLocale | null;
  eyebrow: string;
  title: string;
  epicenter: string;
  details: string;
  source: string;
  finalReport: boolean;
  messageType: string;
  audioCue: string | null;
  magnitude: number | null;
  maximumIntensity: string | number | null;
  sourceIntensityScale: string;
  targetIntensityScale: string;
  theme: string;
  wallpaperSource: string;
  wallpaperDynamic: boolean;
  soundEnabled: boolean;
  soundVolume: number;
  revision: number | null;
  severity: string | null;
  occurrenceAt: string | null;
  originAt: string | null;
  reportedAt: string | null;
  awaitingFinal: boolean | null;
  manualClose: boolean;
  preview: boolean;
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  assumedHypocenter: boolean;
  jmaLongPeriodIntensity: LongPeriodRange | null;
  expiresAt: string | null;
  qualityGrade: string | null;
  // Handed over by the desktop back end from the stored preferences, which
  // this window may not read: the user's place and the chosen interface
  // language (null: follow the system).
  userLocation: GeoPoint | null;
  interfaceLocale: string | null;
}

const LOCALES: readonly LightweightLocale[] = ["zh-CN", "zh-TW", "en", "ja"];

function defaultPayload(): LightweightPayload {
  return {
    locale: null,
    eyebrow: "EARTHQUAKE EARLY WARNING",
    title: translateText("native.eewReceived"),
    epicenter: translateText("seismic.epicenterPending"),
    details: translateText("home.monitoring"),
    source: translateText("native.eewSource"),
    finalReport: false,
    messageType: "new",
    audioCue: null,
    magnitude: null,
    maximumIntensity: null,
    sourceIntensityScale: "jma",
    targetIntensityScale: "jma",
    theme: "color",
    wallpaperSource: "media",
    wallpaperDynamic: false,
    soundEnabled: true,
    soundVolume: 0.8,
    revision: null,
    severity: null,
    occurrenceAt: null,
    originAt: null,
    reportedAt: null,
    awaitingFinal: null,
    manualClose: false,
    preview: false,
    latitude: null,
    longitude: null,
    depthKm: null,
    assumedHypocenter: false,
    jmaLongPeriodIntensity: null,
    expiresAt: null,
    qualityGrade: null,
    userLocation: null,
    interfaceLocale: null,
  };
}

// The payload's bytes as text, or null: "-" reads as "+", "_" as "/", and
// missing "=" are added.
function decodeBase64Text(encoded: string): string | null {
  const standard = encoded.trim().replace(/ /g, "+").replace(/-/g, "+").replace(/_/g, "/");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(standard)) return null;
  const padded = standard.replace(/=+$/, "");
  if (padded.length % 4 === 1) return null;
  try {
    const binary = atob(padded + "=".repeat((4 - (padded.length % 4)) % 4));
    const bytes = Uint8Array.from(binary, (character) => character.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

const isString = (value: unknown): value is string => typeof value === "string";
const isBoolean = (value: unknown): value is boolean => typeof value === "boolean";
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function classNumber(value: unknown): number | null {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof number === "number" && Number.isInteger(number) && number >= 0 && number <= 4 ? number : null;
}

// {from, to} with classes as numbers or digit texts; `to` may be "over".
function readLongPeriodRange(value: unknown): LongPeriodRange | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  const from = classNumber(record.from);
  if (from === null) return null;
  if (record.to === "over") return { from, to: "over" };
  const to = classNumber(record.to);
  return to === null ? { from, to: from } : { from, to };
}

// {longitude, latitude} within range, or null.
function readUserLocation(value: unknown): GeoPoint | null | undefined {
  if (value === null) return null;
  if (typeof value !== "object" || Array.isArray(value)) return undefined;
  const { longitude, latitude } = value as Record<string, unknown>;
  if (!isNumber(longitude) || !isNumber(latitude) || Math.abs(longitude) > 180 || Math.abs(latitude) > 90) return undefined;
  return { longitude, latitude };
}

type Reader<T> = (value: unknown) => T | undefined;
const text: Reader<string> = (value) => (isString(value) ? value : undefined);
const textOrNull: Reader<string | null> = (value) => (isString(value) ? value : value === null ? null : undefined);
const flag: Reader<boolean> = (value) => (isBoolean(value) ? value : undefined);
const number: Reader<number | null> = (value) => (isNumber(value) ? value : value === null ? null : undefined);

const READERS: { [Key in keyof LightweightPayload]: Reader<LightweightPayload[Key]> } = {
  locale: (value) => (LOCALES.includes(value as LightweightLocale) ? (value as LightweightLocale) : undefined),
  eyebrow: text,
  title: text,
  epicenter: text,
  details: text,
  source: text,
  finalReport: flag,
  messageType: text,
  audioCue: textOrNull,
  magnitude: number,
  maximumIntensity: (value) => (isString(value) || isNumber(value) ? value : value === null ? null : undefined),
  sourceIntensityScale: text,
  targetIntensityScale: text,
  theme: text,
  wallpaperSource: text,
  wallpaperDynamic: flag,
  soundEnabled: flag,
  soundVolume: (value) => (isNumber(value) ? value : undefined),
  revision: (value) => (isNumber(value) ? value : undefined),
  severity: textOrNull,
  occurrenceAt: textOrNull,
  originAt: textOrNull,
  reportedAt: textOrNull,
  awaitingFinal: (value) => (isBoolean(value) ? value : value === null ? null : undefined),
  manualClose: flag,
  preview: flag,
  latitude: number,
  longitude: number,
  depthKm: number,
  assumedHypocenter: flag,
  jmaLongPeriodIntensity: (value) => (value === null ? null : (readLongPeriodRange(value) ?? undefined)),
  expiresAt: textOrNull,
  qualityGrade: textOrNull,
  userLocation: readUserLocation,
  interfaceLocale: textOrNull,
};

// The record of a payload text (the query value), over the defaults.
export function decodePayload(encoded: string | null | undefined): LightweightPayload {
  const payload = defaultPayload();
  if (!encoded || encoded.length > MAX_PAYLOAD_CHARACTERS) return payload;
  const json = decodeBase64Text(encoded);
  if (json === null) return payload;
  let record: unknown;
  try {
    record = JSON.parse(json);
  } catch {
    return payload;
  }
  if (typeof record !== "object" || record === null || Array.isArray(record)) return payload;
  const fields = record as Record<string, unknown>;
  const target = payload as unknown as Record<string, unknown>;
  for (const key of Object.keys(READERS) as (keyof LightweightPayload)[]) {
    if (!Object.prototype.hasOwnProperty.call(fields, key)) continue;
    const value = READERS[key](fields[key]);
    if (value !== undefined) target[key] = value;
  }
  return payload;
}

// The payload text of a page address ("+" survives as "+", not as a space).
export function payloadParameter(search: string): string | null {
  const match = /[?&]payload=([^&#]*)/.exec(search);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]!);
  } catch {
    return null;
  }
}
