// A test report from the form: its checks, the Wolfx message it stands for,
// the EEW record the pages draw from it, and the next report of an event.
// The error texts are the form's own, shown where the user typed.

import { translateText } from "@/i18n/text-tables";
import type { LongPeriodRange } from "@/seismic/long-period";
import type { WarningRevision, WarningSeverity } from "../warning-types";
import {
  fieldsOf,
  issuerOf,
  issuerTime,
  JMA_FORECAST_TITLE,
  JMA_INTENSITY_CHOICES,
  JMA_WARNING_TITLE,
  numericId,
  parseIssuerTime,
  placeKey,
  reportNumberKey,
  reportTimeKey,
  type FieldValue,
  type LongPeriodScenario,
  type TestFields,
  type TestInput,
} from "./test-issuers";

const SOURCE_COUNT_INVALID = "模拟来源数必须为 1 至 3";
const WARN_AREA_ITEMS_INVALID = "每个警报地区须包含 Chiiki、Shindo1、Shindo2、Time、Type（预报/警报）和 Arrive";
const PLACE_MISSING = "请等待地名解析完成或填写震源地";
const EVENT_ID_MISSING = "事件 ID 不能为空";
const TIMES_INVALID = "请填写有效的发震和发报时间，例如 2026-09-21 12:30:00";
// Longest text field and WarnArea text the form sends.
const MAX_TEXT_LENGTH = 2_000;
const MAX_WARN_AREA_LENGTH = 100_000;
const MAX_WARN_AREAS = 200;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function numberOf(value: FieldValue): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "" && value.length <= 40) {
    const parsed = Number(value.trim());
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

function warnAreaError(text: FieldValue, label: string): string | null {
  if (typeof text !== "string" || text.length > MAX_WARN_AREA_LENGTH) return `${label}格式无效`;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return `${label}格式无效`;
  }
  if (!Array.isArray(parsed) || parsed.length > MAX_WARN_AREAS) return `${label}格式无效`;
  for (const item of parsed) {
    const texts = ["Chiiki", "Shindo1", "Shindo2", "Time"].every((key) => isRecord(item) && typeof item[key] === "string");
    if (!texts || !isRecord(item) || (item.Type !== "预报" && item.Type !== "警报") || !("Arrive" in item)) return WARN_AREA_ITEMS_INVALID;
  }
  return null;
}

// The first problem of an input, or null when it can be sent.
export function validateTestInput(input: TestInput): string | null {
  if (!isRecord(input) || !issuerOf(input.provider) || !isRecord(input.fields)) return "无效的测试操作";
  if (!Number.isInteger(input.sourceCount) || input.sourceCount < 1 || input.sourceCount > 3) return SOURCE_COUNT_INVALID;
  const issuer = issuerOf(input.provider)!;
  for (const field of fieldsOf(input.provider)) {
    const value = input.fields[field.key] ?? null;
    if (field.kind === "number") {
      if (field.nullable && (value === null || value === "")) continue;
      const number = numberOf(value);
      const whole = field.step === 1;
      if (number === null || number < field.min! || number > field.max! || (whole && !Number.isInteger(number))) return `${field.label}无效`;
    } else if (field.kind === "jma-intensity") {
      if (!(JMA_INTENSITY_CHOICES as readonly FieldValue[]).includes(value)) return `${field.label}无效`;
    } else if (field.kind === "warn-area") {
      const problem = warnAreaError(value, field.label);
      if (problem) return problem;
    } else if (field.kind === "text") {
      if (value !== null && (typeof value !== "string" || value.length > MAX_TEXT_LENGTH)) return `${field.label}无效`;
    } else if (field.kind === "flag") {
      if (typeof value !== "boolean") return `${field.label}无效`;
    }
  }
  const place = input.fields[placeKey(input.provider)];
  if (typeof place !== "string" || place.trim() === "") return PLACE_MISSING;
  if (input.provider !== "cwa_eew") {
    const id = input.fields.EventID;
    if (typeof id !== "string" || id.trim() === "") return EVENT_ID_MISSING;
  }
  const origin = parseIssuerTime(input.fields.OriginTime ?? null, issuer.utcOffsetHours);
  const report = parseIssuerTime(input.fields[reportTimeKey(input.provider)] ?? null, issuer.utcOffsetHours);
  if (origin === null || report === null) return TIMES_INVALID;
  return null;
}

function setDotted(target: Record<string, unknown>, key: string, value: unknown): void {
  const parts = key.split(".");
  let node = target;
  for (const part of parts.slice(0, -1)) {
    if (!isRecord(node[part])) node[part] = {};
    node = node[part] as Record<string, unknown>;
  }
  node[parts[parts.length - 1]!] = value;
}

// The Wolfx message of a valid input.
export function testMessage(input: TestInput): Record<string, unknown> {
  const issuer = issuerOf(input.provider)!;
  const message: Record<string, unknown> = {};
  if (input.provider !== "cwa_eew") message.type = input.provider;
  for (const field of fieldsOf(input.provider)) {
    const value = input.fields[field.key] ?? null;
    let written: unknown = value;
    if (field.kind === "number") written = field.nullable && (value === null || value === "") ? null : numberOf(value);
    else if (field.kind === "warn-area") written = JSON.parse(String(value));
    else if (field.key === "ID" && !numericId(input.provider)) written = String(value ?? "");
    setDotted(message, field.key, written);
    if (field.key === "Magnitude" && issuer.oldMagnitudeField) message.Magunitude = written;
  }
  if (input.provider === "jma_eew" && input.longPeriodScenario && input.longPeriodScenario !== "unsupported") {
    message.LongPeriodIntensity = longPeriodOf(input.longPeriodScenario);
  }
  return message;
}

function longPeriodOf(scenario: LongPeriodScenario): LongPeriodRange | null | undefined {
  if (scenario === "unsupported") return undefined;
  if (scenario === "none") return null;
  if (scenario === "below1") return { from: 0, to: 0 };
  if (scenario === "3+") return { from: 3, to: "over" };
  const n = Number(scenario);
  return { from: n, to: n };
}

// The JMA choice as the pipeline writes it ("5弱" → "5-"), a Chinese number as it is.
function intensityOf(input: TestInput): string | number | null {
  const value = input.fields.MaxIntensity;
  if (value === undefined || value === null || value === "" || value === "不明") return null;
  if (typeof value === "string" && issuerOf(input.provider)!.scale === "jma") return value.replace("弱", "-").replace("強", "+");
  return numberOf(value);
}

// The strength of an intensity on one axis: JMA 5- is 5, 5+ is 5.5.
function intensityStrength(intensity: string | number | null): number | null {
  if (intensity === null) return null;
  if (typeof intensity === "number") return intensity;
  const base = Number.parseInt(intensity, 10);
  if (!Number.isFinite(base)) return null;
  return intensity.endsWith("+") ? base + 0.5 : base;
}

function isAlertInput(input: TestInput, intensity: string | number | null, longPeriod: LongPeriodRange | null | undefined): boolean {
  if (input.cardVariant) return input.cardVariant === "alert" || input.cardVariant === "plum-alert";
  const codeType = String(input.fields.CodeType ?? "");
  const strength = intensityStrength(intensity);
  return (
    input.fields.isWarn === true ||
    /警報|警报/.test(codeType) ||
    (strength !== null && strength >= 6) ||
    (longPeriod !== null && longPeriod !== undefined && longPeriod.from >= 3)
  );
}

function severityOf(alert: boolean, intensity: string | number | null): WarningSeverity {
  if (alert) return "severe";
  const strength = intensityStrength(intensity);
  if (strength === null) return "unknown";
  if (strength >= 4) return "moderate";
  if (strength >= 3) return "minor";
  return "info";
}

interface TestRecordContext {
  eventId: string;
  sourceName: string;
  now: number;
}

// The EEW record of a valid input, as the pages draw a Wolfx record.
export function testWarningOf(input: TestInput, context: TestRecordContext): WarningRevision {
  const issuer = issuerOf(input.provider)!;
  const fields = input.fields;
  const intensity = input.cardVariant === "unknown" ? null : intensityOf(input);
  const longPeriod = input.provider === "jma_eew" && input.longPeriodScenario ? longPeriodOf(input.longPeriodScenario) : undefined;
  const alert = isAlertInput(input, intensityOf(input), longPeriod);
  const cancelled = fields.isCancel === true || input.cardVariant === "cancel";
  const revision = numberOf(fields[reportNumberKey(input.provider)] ?? null) ?? 1;
  const origin = parseIssuerTime(fields.OriginTime ?? null, issuer.utcOffsetHours);
  const issued = parseIssuerTime(fields[reportTimeKey(input.provider)] ?? null, issuer.utcOffsetHours);
  const depth = numberOf(fields.Depth ?? null);
  const plum = input.cardVariant ? input.cardVariant.startsWith("plum-") : fields.isAssumption === true;
  const now = new Date(context.now).toISOString();
  const record: WarningRevision = {
    source: { id: `test-${input.provider}`, name: translateText(issuer.label), kind: "wolfx", homepageUrl: null, attributionRequired: false },
    sourceEventId: context.eventId,
    revision,
    messageType: cancelled ? "cancel" : revision <= 1 ? "new" : "update",
    issuedAt: new Date(issued ?? context.now).toISOString(),
    receivedAt: now,
    processedAt: now,
    originAt: origin === null ? null : new Date(origin).toISOString(),
    severity: severityOf(alert, intensity),
    isTest: true,
    rawSourceLabel: context.sourceName,
    epicenter: String(fields[placeKey(input.provider)] ?? "") || null,
    latitude: numberOf(fields.Latitude ?? null),
    longitude: numberOf(fields.Longitude ?? null),
    depthKm: input.cardDepthUnknown || !issuer.hasDepth ? null : depth,
    magnitude: input.cardMagnitudeUnknown ? null : numberOf(fields.Magnitude ?? null),
    maximumIntensity: intensity,
    intensityScale: issuer.scale,
    calculationMethod: plum ? "plum" : "normal",
  };
  if (issuer.hasFinal) record.isFinal = fields.isFinal === true;
  if (longPeriod !== undefined && longPeriod !== null) record.jmaLongPeriodIntensity = longPeriod;
  return record;
}

// The next report of an event: number + 1, written now, final and cancel cleared.
export function nextReportFields(provider: TestInput["provider"], fields: TestFields, now: number): TestFields {
  const issuer = issuerOf(provider)!;
  const next: TestFields = { ...fields };
  const number = (numberOf(fields[reportNumberKey(provider)] ?? null) ?? 0) + 1;
  next[reportNumberKey(provider)] = number;
  next[reportTimeKey(provider)] = issuerTime(now, issuer.utcOffsetHours);
  if ("ID" in fields) {
    const id = numberOf(fields.ID ?? null);
    if (numericId(provider) && id !== null) next.ID = id + 1;
    else if (typeof fields.ID === "string" && /^\d+$/.test(fields.ID) && id !== null) next.ID = String(id + 1);
    else next.ID = `${now}-${number}`;
  }
  if ("isFinal" in fields) next.isFinal = false;
  if ("isCancel" in fields) next.isCancel = false;
  return next;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const shift = (random: () => number, span: number) => (random() * 2 - 1) * span;

// A next report whose size, depth and intensity moved a little.
export function randomNextFields(provider: TestInput["provider"], fields: TestFields, now: number, random: () => number): TestFields {
  const next = nextReportFields(provider, fields, now);
  const magnitude = numberOf(fields.Magnitude ?? null) ?? 5;
  next.Magnitude = Math.round(clamp(magnitude + shift(random, 0.4), -99.9, 99.9) * 10) / 10;
  const depth = numberOf(fields.Depth ?? null);
  if ("Depth" in fields && depth !== null) next.Depth = Math.round(clamp(depth + shift(random, 5), 0, 1000));
  const issuer = issuerOf(provider)!;
  let strength: number | null = null;
  if (issuer.hasIntensity && issuer.scale === "jma") {
    const choices = JMA_INTENSITY_CHOICES.slice(1);
    const at = Math.max(0, choices.indexOf(fields.MaxIntensity as (typeof choices)[number]));
    const step = Math.round(shift(random, 1));
    next.MaxIntensity = choices[clamp(at + step, 0, choices.length - 1)]!;
    strength = intensityStrength(String(next.MaxIntensity).replace("弱", "-").replace("強", "+"));
  } else if (issuer.hasIntensity) {
    const value = numberOf(fields.MaxIntensity ?? null) ?? 5;
    next.MaxIntensity = Math.round(clamp(value + shift(random, 0.5), 0, 12) * 10) / 10;
    strength = next.MaxIntensity;
  }
  if (provider === "jma_eew") {
    next.isWarn = strength !== null && strength >= 5;
    next.Title = next.isWarn ? JMA_WARNING_TITLE : JMA_FORECAST_TITLE;
  }
  return next;
}
