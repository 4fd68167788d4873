// Reads one Wolfx EEW message ("jma_eew" or "cenc_eew") into an EEW record.
// Anything else, and a message without an event id or a usable report
// number, is refused (null). Every field is checked on its own; a field out of
// bounds becomes null rather than refusing the warning.

import type { WarningRevision, WarningSeverity, WarningSource } from "./warning-types";

export const WOLFX_EEW_SOURCE: Readonly<WarningSource> = Object.freeze({
  id: "wolfx-eew",
  name: "Wolfx 地震预警",
  kind: "wolfx",
  homepageUrl: "https://wolfx.jp/zh/docs/websocket/",
  attributionRequired: true,
});

export const WOLFX_ATTRIBUTION = "非官方转发：Wolfx Project；灾害应对请以主管机构发布为准";

interface WolfxType {
  label: string;
  offset: string;
  scale: "jma" | "china";
}

const WOLFX_TYPES: Readonly<Record<string, WolfxType>> = {
  jma_eew: { label: "日本气象厅", offset: "+09:00", scale: "jma" },
  cenc_eew: { label: "中国地震台网", offset: "+08:00", scale: "china" },
};

const MAX_ID_LENGTH = 128;
const MAX_TEXT_LENGTH = 256;
const MAX_REVISION = 100_000;

type Message = Record<string, unknown>;

function text(value: unknown, limit = MAX_TEXT_LENGTH): string | null {
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return trimmed === "" || trimmed.length > limit ? null : trimmed;
}

function firstPresent(message: Message, ...keys: string[]): unknown {
  for (const key of keys) {
    const value = message[key];
    if (value !== undefined && value !== null && value !== "") return value;
  }
  return undefined;
}

function positiveInteger(value: unknown): number | null {
  if (value === undefined) return 1;
  const number = typeof value === "string" && /^\s*\d+\s*$/.test(value) ? Number(value) : value;
  return typeof number === "number" && Number.isInteger(number) && number >= 1 && number <= MAX_REVISION ? number : null;
}

function numberWithin(value: unknown, min: number, max: number): number | null {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value.trim()) : value;
  return typeof number === "number" && Number.isFinite(number) && number >= min && number <= max ? number : null;
}

function rfc3339(ms: number): string {
  return new Date(ms).toISOString().replace(".000Z", "Z");
}

// Issuer's local time text ("2024/01/01 16:10:30") as RFC 3339 UTC; null when it does not read.
export function parseWolfxTime(value: unknown, offset: string): string | null {
  const raw = text(value, 64);
  if (raw === null) return null;
  let normal = raw.replace(/\//g, "-").replace(" ", "T");
  if (!/(Z|[+-]\d{2}:?\d{2})$/i.test(normal)) normal += offset;
  const ms = Date.parse(normal);
  return Number.isFinite(ms) ? rfc3339(ms) : null;
}

const TEST_WORDS = /訓練|训练|試験|测试|test/i;
const WARNING_WORDS = /警報|警报/;
const VERY_SHALLOW = /ごく浅い|极浅|極淺/;

function maximumIntensityOf(value: unknown): string | number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  const raw = text(value, 16);
  if (raw === null) return null;
  return raw.replace(/弱/g, "-").replace(/[強强]/g, "+");
}

function firstInteger(intensity: string | number | null): number | null {
  if (intensity === null) return null;
  const match = /\d+/.exec(String(intensity));
  return match ? Number(match[0]) : null;
}

function severityOf(message: Message, intensity: string | number | null): WarningSeverity {
  const level = firstInteger(intensity);
  if (message.isWarn === true || WARNING_WORDS.test(String(message.CodeType ?? ""))) return "severe";
  if (level !== null && level >= 6) return "severe";
  if (level !== null && level >= 4) return "moderate";
  if (level !== null && level >= 3) return "minor";
  return intensity !== null ? "info" : "unknown";
}

function isTestMessage(message: Message): boolean {
  if (message.isTraining === true) return true;
  const issue = message.Issue;
  const status = typeof issue === "object" && issue !== null ? (issue as Message).Status : undefined;
  return TEST_WORDS.test(`${String(message.CodeType ?? "")} ${String(status ?? "")}`);
}

function depthOf(value: unknown): Pick<WarningRevision, "depthKm" | "depthCondition"> {
  if (typeof value === "string" && VERY_SHALLOW.test(value)) return { depthKm: 0, depthCondition: "very-shallow" };
  const number = typeof value === "string" ? Number.parseFloat(value) : value;
  return { depthKm: numberWithin(number, 0, 1_000) };
}

// `receivedAtMs`: when the message arrived (Unix ms).
export function parseWolfxEewMessage(message: unknown, receivedAtMs: number): WarningRevision | null {
  if (typeof message !== "object" || message === null || Array.isArray(message)) return null;
  const fields = message as Message;
  const type = WOLFX_TYPES[String(fields.type ?? "").toLowerCase()];
  if (!type) return null;
  const eventId = text(firstPresent(fields, "EventID", "ID"), MAX_ID_LENGTH);
  const revision = positiveInteger(firstPresent(fields, "Serial", "ReportNum"));
  if (eventId === null || revision === null) return null;

  const receivedAt = rfc3339(receivedAtMs);
  const isTest = isTestMessage(fields);
  const cancelled = fields.isCancel === true;
  const maximumIntensity = maximumIntensityOf(fields.MaxIntensity);
  const originAt = parseWolfxTime(fields.OriginTime, type.offset);
  const record: WarningRevision = {
    source: { ...WOLFX_EEW_SOURCE },
    sourceEventId: eventId,
    revision,
    messageType: cancelled ? "cancel" : isTest ? "test" : revision === 1 ? "new" : "update",
    issuedAt: parseWolfxTime(firstPresent(fields, "AnnouncedTime", "ReportTime"), type.offset) ?? receivedAt,
    receivedAt,
    processedAt: receivedAt,
    severity: severityOf(fields, maximumIntensity),
    isTest,
    rawSourceLabel: type.label,
    epicenter: text(firstPresent(fields, "Hypocenter", "HypoCenter")),
    latitude: numberWithin(fields.Latitude, -90, 90),
    longitude: numberWithin(fields.Longitude, -180, 180),
    ...depthOf(fields.Depth),
    magnitude: numberWithin(firstPresent(fields, "Magnitude", "Magunitude"), -99.9, 99.9),
    maximumIntensity,
    intensityScale: type.scale,
    calculationMethod: fields.isAssumption === true ? "plum" : "normal",
  };
  if (originAt !== null) record.originAt = originAt;
  if (typeof fields.isFinal === "boolean") record.isFinal = fields.isFinal;
  return record;
}

// The key that recognises a delivery seen before: message type, id, report
// number, kind and final flag.
export function wolfxDeliveryKey(message: Record<string, unknown>, record: WarningRevision): string {
  const id = text(message.ID, MAX_ID_LENGTH) ?? record.sourceEventId;
  return [String(message.type ?? "").toLowerCase(), id, record.revision, record.messageType, record.isFinal === true].join(":");
}
