// Our own intensity icons, drawn as SVG from the palettes: the map's station
// icons ("shindo-<class>", "csis-<level>") and the 256 × 256 card icons.

import { chipTextColor } from "./intensity-colors";
import {
  JMA_CLASSES,
  JMA_CLASS_COLORS,
  LEVEL_COLORS,
  MAX_LEVEL,
  jmaClassOf,
  type IntensityRecord,
  type JmaClass,
} from "./intensity-scales";

interface IconImage {
  id: string;
  url: string;
  width: number;
  height: number;
}

const SHINDO_ICON_SIZE = { width: 64, height: 71 };
const CSIS_ICON_SIZE = { width: 64, height: 70.25 };
const CARD_ICON_SIZE = 256;
const EMPTY_ICON_COLOR = "#5B6470";
const ICON_FONT = "'Noto Sans', 'Microsoft YaHei', 'PingFang SC', Arial, sans-serif";

function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

// The ring: the fill colour at 65 % brightness.
function darker(hex: string): string {
  const value = Number.parseInt(hex.slice(1), 16);
  const channel = (shift: number) =>
    Math.round(((value >> shift) & 0xff) * 0.65)
      .toString(16)
      .padStart(2, "0");
  return `#${channel(16)}${channel(8)}${channel(0)}`.toUpperCase();
}

function escapeXml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// A grade as SVG text: the digits large, a trailing + or − smaller beside them.
function gradeText(grade: string, x: number, y: number, size: number, color: string): string {
  const sign = grade.endsWith("+") ? "+" : grade.endsWith("-") ? "−" : "";
  const digits = sign ? grade.slice(0, -1) : grade;
  const signSize = Math.round(size * 0.62);
  const signSpan = sign ? `<tspan font-size="${signSize}" dy="${-Math.round(size * 0.08)}">${sign}</tspan>` : "";
  return (
    `<text x="${x}" y="${y}" fill="${color}" font-family="${ICON_FONT}" font-weight="700" font-size="${size}" ` +
    `text-anchor="middle" dominant-baseline="central">${escapeXml(digits)}${signSpan}</text>`
  );
}

// Two digits ("10", "12") need a smaller font than a digit with or without its sign.
function isTwoDigits(grade: string): boolean {
  return /^\d\d$/.test(grade);
}

// A map icon: a disc in the class colour, a darker 5 px ring, a drop shadow and the grade in white.
function mapIconSvg(grade: string, color: string, width: number, height: number): string {
  const cx = width / 2;
  const cy = width / 2;
  const ringRadius = width / 2 - 5.5;
  const fontSize = isTwoDigits(grade) ? 26 : 32;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<defs><filter id="s" x="-20%" y="-20%" width="140%" height="150%">` +
    `<feDropShadow dx="0" dy="3" stdDeviation="2" flood-color="#000000" flood-opacity="0.45"/></filter></defs>` +
    `<circle cx="${cx}" cy="${cy}" r="${ringRadius}" fill="${color}" stroke="${darker(color)}" ` +
    `stroke-width="5" filter="url(#s)"/>` +
    gradeText(grade, cx, cy + 1, fontSize, "#FFFFFF") +
    `</svg>`
  );
}

// A card icon: a rounded square in the colour with the grade; without a grade, a dash.
function cardIconSvg(grade: string | null, color: string): string {
  const size = CARD_ICON_SIZE;
  const face =
    grade === null
      ? `<rect x="88" y="122" width="80" height="12" rx="6" fill="#AEB5BF"/>`
      : gradeText(grade, size / 2, size / 2 + 4, isTwoDigits(grade) ? 120 : 150, chipTextColor(color));
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}">` +
    `<rect x="8" y="8" width="${size - 16}" height="${size - 16}" rx="44" fill="${color}" ` +
    `stroke="${darker(color)}" stroke-width="12"/>` +
    face +
    `</svg>`
  );
}

function shindoIconId(jmaClass: JmaClass): string {
  return `shindo-${jmaClass}`;
}

function csisIconId(level: number): string {
  return `csis-${level}`;
}

const levels = Array.from({ length: MAX_LEVEL }, (_unused, index) => index + 1);

// Every image the maps register: ten "shindo-" and twelve "csis-" icons.
export function intensityMapIcons(): IconImage[] {
  const shindo = JMA_CLASSES.map((jmaClass) => ({
    id: shindoIconId(jmaClass),
    url: svgDataUrl(mapIconSvg(jmaClass, JMA_CLASS_COLORS[jmaClass], SHINDO_ICON_SIZE.width, SHINDO_ICON_SIZE.height)),
    ...SHINDO_ICON_SIZE,
  }));
  const csis = levels.map((level) => ({
    id: csisIconId(level),
    url: svgDataUrl(mapIconSvg(String(level), LEVEL_COLORS[level - 1]!, CSIS_ICON_SIZE.width, CSIS_ICON_SIZE.height)),
    ...CSIS_ICON_SIZE,
  }));
  return [...shindo, ...csis];
}

// The map icon of a station's JMA value; class "0" only when zero icons are shown.
export function stationIntensityIcon(value: number | null | undefined, showZero: boolean): string | null {
  if (typeof value !== "number") return null;
  const jmaClass = jmaClassOf(value);
  if (!jmaClass || (jmaClass === "0" && !showZero)) return null;
  return shindoIconId(jmaClass);
}

export function stationCsisIcon(value: number | null | undefined): string | null {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0.5) return null;
  return csisIconId(Math.min(MAX_LEVEL, Math.max(1, Math.round(value))));
}

const cardIconCache = new Map<string, string>();

function cachedCardIcon(key: string, draw: () => string): string {
  let url = cardIconCache.get(key);
  if (url === undefined) {
    url = svgDataUrl(draw());
    cardIconCache.set(key, url);
  }
  return url;
}

const EMPTY_INTENSITY_ICON_KEY = "empty";

// The 256 × 256 icon of a record (JMA by class, CSIS and MMI by level), or the empty grey icon.
export function intensityIconOf(record: IntensityRecord | null | undefined): string {
  if (record?.scale === "jma" && (JMA_CLASSES as readonly string[]).includes(record.iconGrade)) {
    const jmaClass = record.iconGrade as JmaClass;
    return cachedCardIcon(`jma-${jmaClass}`, () => cardIconSvg(jmaClass, JMA_CLASS_COLORS[jmaClass]));
  }
  const level = Number(record?.iconGrade);
  if (record && Number.isInteger(level) && level >= 1 && level <= MAX_LEVEL) {
    return cachedCardIcon(`level-${level}`, () => cardIconSvg(String(level), LEVEL_COLORS[level - 1]!));
  }
  return cachedCardIcon(EMPTY_INTENSITY_ICON_KEY, () => cardIconSvg(null, EMPTY_ICON_COLOR));
}

// Decodes an icon before the map gets it. A failed decode() waits for the
// load event instead (some engines refuse decode() for SVG they can still draw).
export async function loadIconImage(icon: IconImage): Promise<HTMLImageElement> {
  const image = new Image(icon.width, Math.round(icon.height));
  const loaded = new Promise<void>((resolve, reject) => {
    image.addEventListener("load", () => resolve(), { once: true });
    image.addEventListener("error", () => reject(new Error(`Failed to load ${icon.id}`)), { once: true });
  });
  // Awaited only when decode() fails; never an unhandled rejection otherwise.
  loaded.catch(() => undefined);
  image.src = icon.url;
  try {
    await image.decode();
  } catch {
    if (!(image.complete && image.naturalWidth > 0)) await loaded;
  }
  return image;
}

// What the icon registration needs of a map.
interface IconTarget {
  hasImage(id: string): boolean;
  addImage(id: string, image: HTMLImageElement): void;
}

// Adds the icons the map does not have yet; rejects with "Failed to load <image id>".
export async function registerIntensityIcons(map: IconTarget): Promise<void> {
  const missing = intensityMapIcons().filter((icon) => !map.hasImage(icon.id));
  const images = await Promise.all(missing.map(async (icon) => [icon.id, await loadIconImage(icon)] as const));
  for (const [id, image] of images) {
    if (!map.hasImage(id)) map.addImage(id, image);
  }
}
