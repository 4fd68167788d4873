// The three intensity scales the user can display (JMA seismic intensity, the
// Chinese seismic intensity scale CSIS and Modified Mercalli MMI): parsing,
// conversion between them and from ground acceleration, and the one intensity
// record every card, label and legend receives. Plain functions, no state.
//
// Nothing here throws: input that cannot be read gives null.

export const JMA_CLASSES = ["0", "1", "2", "3", "4", "5-", "5+", "6-", "6+", "7"] as const;
export type JmaClass = (typeof JMA_CLASSES)[number];

// The display scales and the scale ids sources report in ("china" is continuous
// CSIS or CSIS levels, displayed as CSIS).
export type DisplayScale = "jma" | "csis" | "mmi";
export type SourceScale = DisplayScale | "china";

export interface IntensityRecord {
  scale: DisplayScale;
  scaleLabel: "JMA" | "CSIS" | "MMI";
  // JMA class, CSIS digits or MMI numeral.
  value: string;
  // 1–12; for JMA the level of the class.
  numericLevel: number;
  // JMA class or the level as text.
  iconGrade: string;
  color: string;
  // Converted from another scale.
  approximate: boolean;
}

const MIN_LEVEL = 1;
export const MAX_LEVEL = 12;

// Upper bounds (exclusive) of the continuous JMA value for each class but "7".
const JMA_CLASS_UPPER_BOUNDS: readonly (readonly [number, JmaClass])[] = [
  [0.5, "0"],
  [1.5, "1"],
  [2.5, "2"],
  [3.5, "3"],
  [4.5, "4"],
  [5.0, "5-"],
  [5.5, "5+"],
  [6.0, "6-"],
  [6.5, "6+"],
];

// A station value below this has no class at all.
const LOWEST_CLASSIFIED_VALUE = -0.5;

const LEVEL_OF_CLASS: Readonly<Record<JmaClass, number>> = {
  "0": 1,
  "1": 2,
  "2": 3,
  "3": 4,
  "4": 5,
  "5-": 6,
  "5+": 7,
  "6-": 8,
  "6+": 9,
  "7": 10,
};

const REPRESENTATIVE_VALUE_OF_CLASS: Readonly<Record<JmaClass, number>> = {
  "0": 0,
  "1": 1,
  "2": 2,
  "3": 3,
  "4": 4,
  "5-": 4.75,
  "5+": 5.25,
  "6-": 5.75,
  "6+": 6.25,
  "7": 6.5,
};

export const JMA_CLASS_COLORS: Readonly<Record<JmaClass, string>> = {
  "0": "#3F3F3F",
  "1": "#6B7878",
  "2": "#1E6EE6",
  "3": "#31A35C",
  "4": "#E1C755",
  "5-": "#E69D1C",
  "5+": "#EF700F",
  "6-": "#E60000",
  "6+": "#A00000",
  "7": "#5D0090",
};

// CSIS and MMI levels 1–12 (index 0 is level 1).
export const LEVEL_COLORS: readonly string[] = [
  "#3F3F3F",
  "#6B7878",
  "#1E6EE6",
  "#31A35C",
  "#1B8242",
  "#E1C755",
  "#E69D1C",
  "#E60000",
  "#A00000",
  "#7301AC",
  "#5D0090",
  "#4B0074",
];

const MMI_NUMERALS: readonly string[] = ["Ⅰ", "Ⅱ", "Ⅲ", "Ⅳ", "Ⅴ", "Ⅵ", "Ⅶ", "Ⅷ", "Ⅸ", "Ⅹ", "Ⅺ", "Ⅻ"];

function isJmaClass(text: unknown): text is JmaClass {
  return typeof text === "string" && (JMA_CLASSES as readonly string[]).includes(text);
}

function clampLevel(level: number): number {
  return Math.min(MAX_LEVEL, Math.max(MIN_LEVEL, Math.round(level)));
}

// ---------------------------------------------------------------- reading values

export function jmaClassOf(value: number): JmaClass | null {
  if (!Number.isFinite(value) || value < LOWEST_CLASSIFIED_VALUE) return null;
  for (const [upper, jmaClass] of JMA_CLASS_UPPER_BOUNDS) {
    if (value < upper) return jmaClass;
  }
  return "7";
}

const CLASS_TEXT = /^[0-7][+-]?$/;
const CLASS_IN_PARENTHESES = /[(（]\s*([0-7][+-]?)\s*[)）]/;

function normaliseClassText(text: string): string {
  return text
    .trim()
    .replace(/[−–—]/g, "-")
    .replace(/弱/g, "-")
    .replace(/[強强]/g, "+");
}

// A finite number from text, or null ("" and blanks are not zero).
function numberFromText(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

export function parseJmaClass(input: unknown): JmaClass | null {
  if (typeof input === "number") return jmaClassOf(input);
  if (typeof input !== "string") return null;
  const text = normaliseClassText(input);
  if (CLASS_TEXT.test(text) && isJmaClass(text)) return text;
  const inner = CLASS_IN_PARENTHESES.exec(text)?.[1];
  if (isJmaClass(inner)) return inner;
  const value = numberFromText(text);
  return value === null ? null : jmaClassOf(value);
}

const UNKNOWN_LEVEL_TEXTS = new Set(["", "不明", "UNKNOWN"]);

export function parseLevel(input: unknown): number | null {
  if (typeof input === "number") return Number.isFinite(input) ? clampLevel(input) : null;
  if (typeof input !== "string") return null;
  const text = input.trim().toUpperCase();
  if (UNKNOWN_LEVEL_TEXTS.has(text)) return null;
  const numeral = MMI_NUMERALS.indexOf(text);
  if (numeral >= 0) return numeral + 1;
  const value = numberFromText(text);
  return value === null ? null : clampLevel(value);
}

// ---------------------------------------------------------------- records

export function scaleLabelOf(scale: SourceScale | string): IntensityRecord["scaleLabel"] {
  if (scale === "csis" || scale === "china") return "CSIS";
  if (scale === "mmi") return "MMI";
  return "JMA";
}

function displayScaleOf(scale: SourceScale): DisplayScale {
  return scale === "china" ? "csis" : scale;
}

export function levelColor(level: number): string {
  return LEVEL_COLORS[clampLevel(level) - 1] ?? LEVEL_COLORS[0]!;
}

export function jmaRecord(jmaClass: JmaClass, approximate: boolean): IntensityRecord {
  return {
    scale: "jma",
    scaleLabel: "JMA",
    value: jmaClass,
    numericLevel: LEVEL_OF_CLASS[jmaClass],
    iconGrade: jmaClass,
    color: JMA_CLASS_COLORS[jmaClass],
    approximate,
  };
}

export function levelRecord(level: number, scale: "csis" | "mmi", approximate: boolean): IntensityRecord {
  const clamped = clampLevel(level);
  return {
    scale,
    scaleLabel: scaleLabelOf(scale),
    value: scale === "mmi" ? MMI_NUMERALS[clamped - 1]! : String(clamped),
    numericLevel: clamped,
    iconGrade: String(clamped),
    color: levelColor(clamped),
    approximate,
  };
}

// ---------------------------------------------------------------- discrete conversion

function jmaClassOfLevel(level: number): JmaClass {
  if (level <= 1) return "0";
  if (level >= 10) return "7";
  return JMA_CLASSES[level - 1]!;
}

// A reported (discrete) intensity shown in another scale by the level table.
export function convertIntensity(value: unknown, sourceScale: SourceScale, targetScale: DisplayScale): IntensityRecord | null {
  const sourceClass = sourceScale === "jma" ? parseJmaClass(value) : null;
  const level = sourceScale === "jma" ? (sourceClass ? LEVEL_OF_CLASS[sourceClass] : null) : parseLevel(value);
  if (level === null) return null;
  if (targetScale === "jma") return jmaRecord(sourceClass ?? jmaClassOfLevel(level), sourceScale !== "jma");
  return levelRecord(level, targetScale, displayScaleOf(sourceScale) !== targetScale);
}

// Maximum intensities of reports: the level depends on the magnitude where one
// JMA class spans two levels.
function reportedLevelOfClass(jmaClass: JmaClass, magnitude: number): number {
  switch (jmaClass) {
    case "4":
      return 6;
    case "5-":
      return 7;
    case "5+":
      return magnitude >= 6 ? 8 : 7;
    case "6-":
      return 8;
    case "6+":
      return magnitude >= 7 ? 10 : 9;
    case "7":
      return magnitude >= 8 ? 12 : 11;
    default:
      return LEVEL_OF_CLASS[jmaClass];
  }
}

function reportedClassOfLevel(level: number, magnitude: number): JmaClass {
  if (level <= 1) return "0";
  if (level >= 11) return "7";
  const byLevel: Record<number, JmaClass> = {
    2: "1",
    3: "2",
    4: "3",
    5: magnitude >= 5 ? "4" : "3",
    6: "4",
    7: "5-",
    8: "6-",
    9: "6+",
    10: "6+",
  };
  return byLevel[level]!;
}

// `magnitude` may be missing: the conditions that need it then do not hold.
export function convertReportedIntensity(
  value: unknown,
  sourceScale: SourceScale,
  targetScale: DisplayScale,
  magnitude: number | null | undefined,
): IntensityRecord | null {
  const m = typeof magnitude === "number" && Number.isFinite(magnitude) ? magnitude : Number.NEGATIVE_INFINITY;
  if (sourceScale === "jma") {
    const jmaClass = parseJmaClass(value);
    if (!jmaClass) return null;
    if (targetScale === "jma") return jmaRecord(jmaClass, false);
    return levelRecord(reportedLevelOfClass(jmaClass, m), targetScale, true);
  }
  const level = parseLevel(value);
  if (level === null) return null;
  if (targetScale === "jma") return jmaRecord(reportedClassOfLevel(level, m), true);
  return levelRecord(level, targetScale, displayScaleOf(sourceScale) !== targetScale);
}

// ---------------------------------------------------------------- ground motion

// CSIS from peak ground acceleration in gal; null for a missing or negative value.
export function csisFromPga(pgaGal: number | null | undefined): number | null {
  if (typeof pgaGal !== "number" || !Number.isFinite(pgaGal) || pgaGal < 0) return null;
  if (pgaGal === 0) return 0;
  return 3.17 * Math.log10(pgaGal / 100) + 6.59;
}

// Peak acceleration in gal that a JMA instrumental intensity stands for; an
// estimate for stations that report intensity only.
export function pgaFromJma(intensity: number): number | null {
  if (!Number.isFinite(intensity)) return null;
  return 10 ** ((intensity - 0.94) / 2);
}

// Continuous CSIS → JMA instrumental intensity, through PGA in m/s².
function jmaFromCsis(csis: number): number {
  const pgaMetresPerSecond2 = 10 ** ((csis - 6.59) / 3.17);
  return 2 * Math.log10(pgaMetresPerSecond2 * 100) + 0.94;
}

function csisFromJma(intensity: number): number {
  return csisFromPga(pgaFromJma(intensity)) ?? Number.NaN;
}

function continuousJmaValue(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (isJmaClass(value)) return REPRESENTATIVE_VALUE_OF_CLASS[value];
  return typeof value === "string" ? numberFromText(value) : null;
}

// An estimated continuous value shown in a display scale.
export function convertContinuousIntensity(
  value: unknown,
  sourceScale: SourceScale,
  targetScale: DisplayScale,
): IntensityRecord | null {
  if (sourceScale === "jma") {
    const intensity = continuousJmaValue(value);
    if (intensity === null) return null;
    if (targetScale === "jma") {
      const jmaClass = jmaClassOf(intensity);
      return jmaClass ? jmaRecord(jmaClass, false) : null;
    }
    const csis = csisFromJma(intensity);
    return Number.isFinite(csis) ? levelRecord(csis, targetScale, true) : null;
  }
  const level = typeof value === "number" ? value : typeof value === "string" ? numberFromText(value) : null;
  if (level === null || !Number.isFinite(level)) return null;
  const shown = displayScaleOf(sourceScale);
  if (targetScale === "jma") {
    if (shown === "mmi") return convertIntensity(level, "mmi", "jma");
    const jmaClass = jmaClassOf(jmaFromCsis(level));
    return jmaClass ? { ...jmaRecord(jmaClass, true), numericLevel: clampLevel(level) } : null;
  }
  return levelRecord(level, targetScale, shown !== targetScale);
}

// "4.62(5-)": the value with two decimals and its class.
export function intensityAndClass(value: number): string {
  if (!Number.isFinite(value)) return "---";
  const jmaClass = jmaClassOf(value);
  const text = value.toFixed(2);
  return jmaClass ? `${text}(${jmaClass})` : text;
}
