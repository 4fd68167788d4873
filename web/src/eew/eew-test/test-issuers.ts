// The six issuers the EEW test tool imitates, the fields of their Wolfx
// messages, the preset places and the form's defaults. Everything here is
// data of the message format; the texts shown around it, and the issuers' and
// places' names shown in the form, come from the text tables.

import type { TextKey } from "@/i18n/text-tables";

export type TestProvider = "jma_eew" | "cenc_eew" | "sc_eew" | "fj_eew" | "cq_eew" | "cwa_eew";

interface TestIssuer {
  provider: TestProvider;
  label: TextKey;
  utcOffsetHours: number;
  scale: "jma" | "china";
  hasDepth: boolean;
  hasIntensity: boolean;
  hasFinal: boolean;
  oldMagnitudeField: boolean;
}

export const TEST_ISSUERS: readonly TestIssuer[] = [
  { provider: "jma_eew", label: "eewTest.issuerJma", utcOffsetHours: 9, scale: "jma", hasDepth: true, hasIntensity: true, hasFinal: true, oldMagnitudeField: true },
  { provider: "cenc_eew", label: "eewTest.issuerCenc", utcOffsetHours: 8, scale: "china", hasDepth: true, hasIntensity: true, hasFinal: false, oldMagnitudeField: false },
  { provider: "sc_eew", label: "eewTest.issuerSichuan", utcOffsetHours: 8, scale: "china", hasDepth: true, hasIntensity: true, hasFinal: false, oldMagnitudeField: true },
  { provider: "fj_eew", label: "eewTest.issuerFujian", utcOffsetHours: 8, scale: "china", hasDepth: false, hasIntensity: false, hasFinal: false, oldMagnitudeField: true },
  { provider: "cq_eew", label: "eewTest.issuerChongqing", utcOffsetHours: 8, scale: "china", hasDepth: true, hasIntensity: true, hasFinal: false, oldMagnitudeField: false },
  { provider: "cwa_eew", label: "eewTest.issuerCwa", utcOffsetHours: 8, scale: "jma", hasDepth: true, hasIntensity: true, hasFinal: false, oldMagnitudeField: true },
];

export function issuerOf(provider: string): TestIssuer | null {
  return TEST_ISSUERS.find((issuer) => issuer.provider === provider) ?? null;
}

export type FieldKind = "number" | "text" | "flag" | "jma-intensity" | "time" | "warn-area";

export interface TestField {
  key: string;
  kind: FieldKind;
  label: string;
  min?: number;
  max?: number;
  // 1: whole numbers only.
  step?: number;
  nullable?: boolean;
  advanced?: boolean;
}

// The JMA scale's choices, weakest first; "不明" is no intensity.
export const JMA_INTENSITY_CHOICES = ["不明", "0", "1", "2", "3", "4", "5弱", "5強", "6弱", "6強", "7"] as const;

const JMA_FLAGS = ["isWarn", "isTraining", "isAssumption", "isSea", "isCancel"] as const;
const JMA_ADVANCED_TEXTS: readonly [string, string][] = [
  ["Title", "标题 Title"],
  ["CodeType", "电文类型 CodeType"],
  ["Issue.Source", "发报地 Issue.Source"],
  ["Issue.Status", "电文状态 Issue.Status"],
  ["Accuracy.Epicenter", "震中精度 Accuracy.Epicenter"],
  ["Accuracy.Depth", "深度精度 Accuracy.Depth"],
  ["Accuracy.Magnitude", "震级精度 Accuracy.Magnitude"],
  ["MaxIntChange.String", "烈度变化 MaxIntChange.String"],
  ["MaxIntChange.Reason", "变化原因 MaxIntChange.Reason"],
  ["OriginalText", "原文 OriginalText"],
  ["Pond", "Pond"],
];

export function reportNumberKey(provider: TestProvider): "Serial" | "ReportNum" {
  return provider === "jma_eew" ? "Serial" : "ReportNum";
}
export function reportTimeKey(provider: TestProvider): "AnnouncedTime" | "ReportTime" {
  return provider === "jma_eew" ? "AnnouncedTime" : "ReportTime";
}
export function placeKey(provider: TestProvider): "Hypocenter" | "HypoCenter" {
  return provider === "jma_eew" ? "Hypocenter" : "HypoCenter";
}
export function numericId(provider: TestProvider): boolean {
  return provider === "sc_eew" || provider === "fj_eew" || provider === "cwa_eew";
}

// The form's fields of one issuer, in the form's order.
export function fieldsOf(provider: TestProvider): TestField[] {
  const issuer = issuerOf(provider)!;
  const fields: TestField[] = [
    { key: "Latitude", kind: "number", label: "纬度", min: -90, max: 90 },
    { key: "Longitude", kind: "number", label: "经度", min: -180, max: 180 },
    { key: placeKey(provider), kind: "text", label: "震源地" },
    { key: "Magnitude", kind: "number", label: "震级", min: -99.9, max: 99.9, step: 0.1 },
  ];
  if (issuer.hasDepth) {
    const nullable = provider === "sc_eew" || provider === "cenc_eew" || provider === "cq_eew";
    fields.push({ key: "Depth", kind: "number", label: "深度", min: 0, max: 1000, step: 1, nullable });
  }
  if (issuer.hasIntensity) {
    fields.push(
      issuer.scale === "jma"
        ? { key: "MaxIntensity", kind: "jma-intensity", label: "最大烈度" }
        : { key: "MaxIntensity", kind: "number", label: "最大烈度", min: 0, max: 12, step: 0.1 },
    );
  }
  if (provider === "jma_eew") for (const flag of JMA_FLAGS) fields.push({ key: flag, kind: "flag", label: flag });
  if (issuer.hasFinal) fields.push({ key: "isFinal", kind: "flag", label: "isFinal" });
  fields.push({ key: reportNumberKey(provider), kind: "number", label: "报序号", min: 1, max: 100_000, step: 1 });
  fields.push({ key: "OriginTime", kind: "time", label: "发震时间" });
  fields.push({ key: reportTimeKey(provider), kind: "time", label: "发报时间", advanced: true });
  if (provider !== "cwa_eew") fields.push({ key: "EventID", kind: "text", label: "EventID", advanced: true });
  if (provider !== "jma_eew") {
    fields.push(
      numericId(provider)
        ? { key: "ID", kind: "number", label: "ID", min: 0, max: Number.MAX_SAFE_INTEGER, step: 1, advanced: true }
        : { key: "ID", kind: "text", label: "ID", advanced: true },
    );
  }
  if (provider === "jma_eew") {
    for (const [key, label] of JMA_ADVANCED_TEXTS) fields.push({ key, kind: "text", label, advanced: true });
    fields.push({ key: "WarnArea", kind: "warn-area", label: "警报地区 WarnArea", advanced: true });
  }
  return fields;
}

interface PresetPlace {
  // The place as the issuer writes it in its message.
  name: string;
  // The place as the form shows it.
  label: TextKey;
  latitude: number;
  longitude: number;
  region: "japan" | "china";
}

export const PRESET_PLACES: readonly PresetPlace[] = [
  { name: "千葉県北東部", label: "eewTest.placeChibaNortheast", latitude: 35.46, longitude: 140.39, region: "japan" },
  { name: "千葉県東方沖", label: "eewTest.placeChibaEastOff", latitude: 35.5, longitude: 140.9, region: "japan" },
  { name: "茨城県北部", label: "eewTest.placeIbarakiNorth", latitude: 36.6, longitude: 140.6, region: "japan" },
  { name: "福島県沖", label: "eewTest.placeFukushimaOff", latitude: 37.5, longitude: 141.6, region: "japan" },
  { name: "宮城県沖", label: "eewTest.placeMiyagiOff", latitude: 38.3, longitude: 141.9, region: "japan" },
  { name: "岩手県沖", label: "eewTest.placeIwateOff", latitude: 39.6, longitude: 142.1, region: "japan" },
  { name: "北海道東方沖", label: "eewTest.placeHokkaidoEastOff", latitude: 43.2, longitude: 146.9, region: "japan" },
  { name: "石川県能登地方", label: "eewTest.placeNoto", latitude: 37.5, longitude: 137.2, region: "japan" },
  { name: "能登半島沖", label: "eewTest.placeNotoOff", latitude: 37.6, longitude: 136.8, region: "japan" },
  { name: "紀伊水道", label: "eewTest.placeKiiChannel", latitude: 34.0, longitude: 135.0, region: "japan" },
  { name: "豊後水道", label: "eewTest.placeBungoChannel", latitude: 33.0, longitude: 132.4, region: "japan" },
  { name: "日向灘", label: "eewTest.placeHyugaNada", latitude: 32.1, longitude: 131.9, region: "japan" },
  { name: "トカラ列島近海", label: "eewTest.placeTokara", latitude: 29.4, longitude: 129.5, region: "japan" },
  { name: "奄美大島近海", label: "eewTest.placeAmami", latitude: 28.3, longitude: 129.5, region: "japan" },
  { name: "四川省甘孜州泸定县", label: "eewTest.placeLuding", latitude: 29.59, longitude: 102.08, region: "china" },
  { name: "云南省大理州漾濞县", label: "eewTest.placeYangbi", latitude: 25.67, longitude: 99.87, region: "china" },
  { name: "甘肃省临夏州积石山县", label: "eewTest.placeJishishan", latitude: 35.7, longitude: 102.79, region: "china" },
  { name: "新疆阿克苏地区乌什县", label: "eewTest.placeWushi", latitude: 41.26, longitude: 78.63, region: "china" },
  { name: "台湾花莲县海域", label: "eewTest.placeHualienSea", latitude: 23.81, longitude: 121.74, region: "china" },
  { name: "青海省果洛州玛多县", label: "eewTest.placeMaduo", latitude: 34.59, longitude: 98.34, region: "china" },
];

export const LONG_PERIOD_SCENARIOS = ["unsupported", "none", "below1", "1", "2", "3", "4", "3+"] as const;
export type LongPeriodScenario = (typeof LONG_PERIOD_SCENARIOS)[number];

export const CARD_VARIANT_OVERRIDES = ["", "forecast", "alert", "plum-forecast", "plum-alert", "unknown", "cancel", "sensor", "provisional"] as const;
export type CardVariantOverride = (typeof CARD_VARIANT_OVERRIDES)[number];

export const JMA_FORECAST_TITLE = "緊急地震速報（予報）";
export const JMA_WARNING_TITLE = "緊急地震速報（警報）";

export type FieldValue = string | number | boolean | null;
export type TestFields = Record<string, FieldValue>;

// What the window sends: one fictional report of one issuer.
export interface TestInput {
  provider: TestProvider;
  sourceCount: number;
  fields: TestFields;
  cardVariant?: CardVariantOverride;
  longPeriodScenario?: LongPeriodScenario;
  cardMagnitudeUnknown?: boolean;
  cardDepthUnknown?: boolean;
}

const pad = (value: number) => String(value).padStart(2, "0");

// "2026-09-21 12:30:00" in the issuer's local time.
export function issuerTime(ms: number, offsetHours: number): string {
  const date = new Date(ms + offsetHours * 3_600_000);
  return (
    `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())} ` +
    `${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}:${pad(date.getUTCSeconds())}`
  );
}

// The fields of a new event at `now`.
export function defaultFields(provider: TestProvider, now: number): TestFields {
  const issuer = issuerOf(provider)!;
  const fields: TestFields = {
    Latitude: 35.46,
    Longitude: 140.39,
    [placeKey(provider)]: "千葉県北東部",
    Magnitude: 5.5,
  };
  if (issuer.hasDepth) fields.Depth = 10;
  if (issuer.hasIntensity) fields.MaxIntensity = issuer.scale === "jma" ? "5弱" : 5;
  if (provider === "jma_eew") for (const flag of JMA_FLAGS) fields[flag] = false;
  if (issuer.hasFinal) fields.isFinal = false;
  fields[reportNumberKey(provider)] = 1;
  fields.OriginTime = issuerTime(now - 1_000, issuer.utcOffsetHours);
  fields[reportTimeKey(provider)] = issuerTime(now, issuer.utcOffsetHours);
  if (provider !== "cwa_eew") fields.EventID = `test-${now}`;
  if (provider !== "jma_eew") fields.ID = numericId(provider) ? now : String(now);
  if (provider === "jma_eew") {
    for (const [key] of JMA_ADVANCED_TEXTS) fields[key] = "";
    Object.assign(fields, {
      Title: JMA_FORECAST_TITLE,
      CodeType: "Ｍ、最大予測震度及び主要動到達予測時刻の緊急地震速報",
      "Issue.Source": "東京",
      "Issue.Status": "通常",
      Pond: "1",
      WarnArea: "[]",
    });
  }
  return fields;
}

// The form after a change of issuer: position, size, place and the report in
// progress carry over; the rest is the new issuer's defaults.
export function switchIssuer(from: TestProvider, fields: TestFields, to: TestProvider, now: number): TestFields {
  const next = defaultFields(to, now);
  const fromIssuer = issuerOf(from)!;
  const toIssuer = issuerOf(to)!;
  next.Latitude = fields.Latitude ?? next.Latitude ?? null;
  next.Longitude = fields.Longitude ?? next.Longitude ?? null;
  next.Magnitude = fields.Magnitude ?? next.Magnitude ?? null;
  if ("Depth" in next && "Depth" in fields) next.Depth = fields.Depth ?? null;
  next[placeKey(to)] = fields[placeKey(from)] ?? next[placeKey(to)] ?? null;
  next[reportNumberKey(to)] = fields[reportNumberKey(from)] ?? 1;
  const shift = (value: FieldValue, fallback: FieldValue) => {
    const ms = parseIssuerTime(value, fromIssuer.utcOffsetHours);
    return ms === null ? fallback : issuerTime(ms, toIssuer.utcOffsetHours);
  };
  next.OriginTime = shift(fields.OriginTime ?? null, next.OriginTime ?? null);
  next[reportTimeKey(to)] = shift(fields[reportTimeKey(from)] ?? null, next[reportTimeKey(to)] ?? null);
  return next;
}

const TIME_PATTERN = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?(Z|[+-]\d{2}:?\d{2})?$/;

// Unix ms of a written time; a time without an offset is the issuer's local time.
export function parseIssuerTime(value: FieldValue, offsetHours: number): number | null {
  if (typeof value !== "string" || value.length > 40) return null;
  const match = TIME_PATTERN.exec(value.trim());
  if (!match) return null;
  const [, y, mo, d, h, mi, s, frac, zone] = match;
  const month = Number(mo), day = Number(d), hour = Number(h), minute = Number(mi), second = Number(s ?? "0");
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
  const local = Date.UTC(Number(y), month - 1, day, hour, minute, second, Number((frac ?? "0").padEnd(3, "0")));
  const check = new Date(local);
  if (check.getUTCDate() !== day) return null;
  let offsetMinutes = offsetHours * 60;
  if (zone === "Z") offsetMinutes = 0;
  else if (zone) {
    const digits = zone.replace(":", "");
    offsetMinutes = (digits[0] === "-" ? -1 : 1) * (Number(digits.slice(1, 3)) * 60 + Number(digits.slice(3, 5)));
  }
  return local - offsetMinutes * 60_000;
}
