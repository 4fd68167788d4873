// The two JSON files of a theme package: their schemas (no key outside the
// lists) and the checks that pick the message a person sees for a violation.

import { Type, type Static } from "@sinclair/typebox";
import { Value } from "@sinclair/typebox/value";

// Colour role (package key) and its CSS property after "--qw-".
export const COLOR_ROLES = [
  ["background", "bg"],
  ["backgroundElevated", "bg-elevated"],
  ["sidebar", "sidebar"],
  ["surface", "surface"],
  ["surfaceRaised", "surface-raised"],
  ["surfaceSoft", "surface-soft"],
  ["inputBackground", "input-bg"],
  ["border", "border"],
  ["borderStrong", "border-strong"],
  ["text", "text"],
  ["textMuted", "text-muted"],
  ["textSubtle", "text-subtle"],
  ["primary", "primary"],
  ["primaryStrong", "primary-strong"],
  ["primarySoft", "primary-soft"],
  ["info", "info"],
  ["success", "success"],
  ["warning", "warning"],
  ["danger", "danger"],
] as const;

type ColorRole = (typeof COLOR_ROLES)[number][0];

// The theme schema this program publishes; a theme may name it and no other.
const QWTN_THEME_SCHEMA_URL = "https://quorvel.com/schemas/qwtn-theme-v1.schema.json";

export const QWTN_TEXT = {
  fileSize: "主题文件须小于 5 MiB。",
  notZip: "请选择有效的 ZIP 格式 .qwtn 文件。",
  format: "主题文件格式无效。",
  entries: "主题只能包含清单、配色和一张预览图。",
  unsupportedEntry: "不支持加密、链接或此压缩方式。",
  unpackedSize: "主题解压后的大小超出限制。",
  inflatedPastSize: "主题解压数据超出声明大小。",
  checksum: "主题文件校验失败。",
  preview: "预览图格式无效。",
  unsupportedKeys: "主题包含不支持的字段。",
  version: "主题版本格式无效。",
  colors: "主题颜色必须使用十六进制格式。",
  effects: "主题效果数值超出范围。",
  tooNew: (version: string) => `此主题需要 ${version} 或更新版本。`,
} as const;

const SEMVER =
  "^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?$";
const SEMVER_PATTERN = new RegExp(SEMVER);
const COLOR = "^#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$";
const GLOW = "^#[0-9a-fA-F]{6}$";
const ID = "^[a-z0-9]+(?:[.-][a-z0-9]+)+$";

const Version = Type.String({ pattern: SEMVER, maxLength: 100 });
const HttpsUrl = Type.String({ maxLength: 2048 });
const strict = { additionalProperties: false } as const;

const QwtnManifestSchema = Type.Object(
  {
    $schema: Type.Optional(HttpsUrl),
    schemaVersion: Type.Literal(1),
    id: Type.String({ pattern: ID, minLength: 3, maxLength: 100 }),
    // Lengths of these texts are counted in characters by `checkManifest`.
    name: Type.String({ minLength: 1 }),
    author: Type.String({ minLength: 1 }),
    version: Version,
    minAppVersion: Version,
    description: Type.Optional(Type.String()),
    license: Type.Optional(Type.String()),
    homepage: Type.Optional(HttpsUrl),
  },
  strict,
);

const Color = Type.String({ pattern: COLOR });
const QwtnColorsSchema = Type.Object(
  Object.fromEntries(COLOR_ROLES.map(([role]) => [role, Color])) as Record<ColorRole, typeof Color>,
  strict,
);

const QwtnThemeSchema = Type.Object(
  {
    $schema: Type.Optional(Type.Literal(QWTN_THEME_SCHEMA_URL)),
    appearance: Type.Union([Type.Literal("dark"), Type.Literal("light")]),
    colors: QwtnColorsSchema,
    effects: Type.Optional(
      Type.Object(
        {
          glowStrength: Type.Optional(Type.Number({ minimum: 0, maximum: 0.35 })),
          shadowStrength: Type.Optional(Type.Number({ minimum: 0, maximum: 0.6 })),
          topRightGlow: Type.Optional(Type.String({ pattern: GLOW })),
          bottomLeftGlow: Type.Optional(Type.String({ pattern: GLOW })),
        },
        strict,
      ),
    ),
    shape: Type.Optional(
      Type.Object(
        {
          smallRadius: Type.Optional(Type.Number({ minimum: 4, maximum: 14 })),
          mediumRadius: Type.Optional(Type.Number({ minimum: 8, maximum: 20 })),
          largeRadius: Type.Optional(Type.Number({ minimum: 12, maximum: 28 })),
        },
        strict,
      ),
    ),
  },
  strict,
);

export type QwtnManifest = Static<typeof QwtnManifestSchema>;
export type QwtnTheme = Static<typeof QwtnThemeSchema>;
export interface QwtnPackage {
  manifest: QwtnManifest;
  theme: QwtnTheme;
}

export class QwtnError extends Error {}

const fail = (message: string): never => {
  throw new QwtnError(message);
};

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function onlyKeys(value: unknown, allowed: readonly string[]): void {
  if (!isRecord(value)) return;
  for (const key of Object.keys(value)) if (!allowed.includes(key)) fail(QWTN_TEXT.unsupportedKeys);
}

function schemaKeys(schema: { properties: Record<string, unknown> }): string[] {
  return Object.keys(schema.properties);
}

const codePoints = (text: string) => [...text].length;

function isHttpsUrl(value: unknown): boolean {
  if (typeof value !== "string" || value.length > 2048) return false;
  try {
    const url = new URL(value);
    return url.protocol === "https:" && url.username === "" && url.password === "";
  } catch {
    return false;
  }
}

function isVersion(value: unknown): boolean {
  return typeof value === "string" && value.length <= 100 && SEMVER_PATTERN.test(value);
}

const textIn = (value: unknown, min: number, max: number) =>
  typeof value === "string" && codePoints(value) >= min && codePoints(value) <= max;

// The manifest, checked; throws QwtnError with the message for the first kind of violation.
function checkManifest(value: unknown): QwtnManifest {
  if (!isRecord(value)) return fail(QWTN_TEXT.format);
  onlyKeys(value, schemaKeys(QwtnManifestSchema));
  if (!isVersion(value.version) || !isVersion(value.minAppVersion)) fail(QWTN_TEXT.version);
  const ok =
    value.schemaVersion === 1 &&
    typeof value.id === "string" &&
    new RegExp(ID).test(value.id) &&
    value.id.length >= 3 &&
    value.id.length <= 100 &&
    textIn(value.name, 1, 40) &&
    (value.name as string).trim() !== "" &&
    textIn(value.author, 1, 60) &&
    (value.author as string).trim() !== "" &&
    (value.$schema === undefined || isHttpsUrl(value.$schema)) &&
    (value.homepage === undefined || isHttpsUrl(value.homepage)) &&
    (value.description === undefined || textIn(value.description, 0, 160)) &&
    (value.license === undefined || textIn(value.license, 0, 80));
  if (!ok) fail(QWTN_TEXT.format);
  if (!Value.Check(QwtnManifestSchema, value)) fail(QWTN_TEXT.format);
  return value as QwtnManifest;
}

function numberIn(value: unknown, min: number, max: number): boolean {
  return value === undefined || (typeof value === "number" && Number.isFinite(value) && value >= min && value <= max);
}

// The theme, checked; throws QwtnError with the message for the first kind of violation.
function checkTheme(value: unknown): QwtnTheme {
  if (!isRecord(value)) return fail(QWTN_TEXT.format);
  onlyKeys(value, schemaKeys(QwtnThemeSchema));
  onlyKeys(value.colors, COLOR_ROLES.map(([role]) => role));
  onlyKeys(value.effects, schemaKeys(QwtnThemeSchema.properties.effects));
  onlyKeys(value.shape, schemaKeys(QwtnThemeSchema.properties.shape));
  if (!isRecord(value.colors)) return fail(QWTN_TEXT.format);
  const colors = value.colors;
  for (const [role] of COLOR_ROLES) {
    if (!(role in colors)) fail(QWTN_TEXT.format);
    if (typeof colors[role] !== "string" || !new RegExp(COLOR).test(colors[role] as string)) fail(QWTN_TEXT.colors);
  }
  const effects = isRecord(value.effects) ? value.effects : {};
  const shape = isRecord(value.shape) ? value.shape : {};
  for (const glow of [effects.topRightGlow, effects.bottomLeftGlow])
    if (glow !== undefined && (typeof glow !== "string" || !new RegExp(GLOW).test(glow))) fail(QWTN_TEXT.colors);
  const inRange =
    numberIn(effects.glowStrength, 0, 0.35) &&
    numberIn(effects.shadowStrength, 0, 0.6) &&
    numberIn(shape.smallRadius, 4, 14) &&
    numberIn(shape.mediumRadius, 8, 20) &&
    numberIn(shape.largeRadius, 12, 28);
  if (!inRange) fail(QWTN_TEXT.effects);
  if (!Value.Check(QwtnThemeSchema, value)) fail(QWTN_TEXT.format);
  return value as QwtnTheme;
}

// ---------------------------------------------------------------- versions

type PreReleaseField = number | string;

function preRelease(version: string): PreReleaseField[] {
  const withoutBuild = version.split("+", 1)[0] ?? "";
  const dash = withoutBuild.indexOf("-");
  if (dash < 0) return [];
  const fields: PreReleaseField[] = [];
  for (const part of withoutBuild.slice(dash + 1).split(".")) {
    // "alpha7" and "alpha-7" read as "alpha.7".
    const alpha = /^alpha-?(\d+)$/.exec(part);
    if (alpha) fields.push("alpha", Number(alpha[1]));
    else fields.push(/^\d+$/.test(part) ? Number(part) : part);
  }
  return fields;
}

function core(version: string): number[] {
  return (version.split(/[-+]/, 1)[0] ?? "").split(".").map(Number);
}

// Negative when `a` is earlier than `b`, zero when equal, positive when later.
export function compareVersions(a: string, b: string): number {
  const [coreA, coreB] = [core(a), core(b)];
  for (let i = 0; i < 3; i += 1) if (coreA[i] !== coreB[i]) return (coreA[i] ?? 0) < (coreB[i] ?? 0) ? -1 : 1;
  const [preA, preB] = [preRelease(a), preRelease(b)];
  if (preA.length === 0 || preB.length === 0) return preA.length === preB.length ? 0 : preA.length === 0 ? 1 : -1;
  for (let i = 0; i < Math.min(preA.length, preB.length); i += 1) {
    const [x, y] = [preA[i]!, preB[i]!];
    if (x === y) continue;
    if (typeof x === "number" && typeof y === "number") return x < y ? -1 : 1;
    if (typeof x === "number") return -1;
    if (typeof y === "number") return 1;
    return x < y ? -1 : 1;
  }
  return preA.length === preB.length ? 0 : preA.length < preB.length ? -1 : 1;
}

// Checks a stored or read pair again, including the running version.
export function checkQwtnPackage(value: unknown, appVersion: string): QwtnPackage {
  if (!isRecord(value)) return fail(QWTN_TEXT.format);
  const manifest = checkManifest(value.manifest);
  const theme = checkTheme(value.theme);
  if (compareVersions(manifest.minAppVersion, appVersion) > 0) fail(QWTN_TEXT.tooNew(manifest.minAppVersion));
  return { manifest, theme };
}
