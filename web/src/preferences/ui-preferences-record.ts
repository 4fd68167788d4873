// The interface settings (`ui`) of the app preferences record: one reading rule
// per key, applied on every load and every save. The rule table's order is the
// order the keys are written in, so two records with the same settings always
// have the same JSON text.
//
// A rule sees the whole stored `ui` object (some keys fall back on others, on
// legacy keys or on the record's schema version) and answers the key's value.

import { normalizeStationReactionAlerts } from "./station-reaction-alerts";
import { normalizeDeviceOverview } from "./device-overview";
import { normalizeOverviewLayout } from "./overview-layout";
import { normalizeSeedLinkHost } from "./seedlink-host";
import {
  boolOr,
  isFiniteNumber,
  isIntegerIn,
  isRecord,
  notFalse,
  oneOf,
  trueOnly,
} from "./value-rules";

interface UiReadContext {
  stored: Record<string, unknown>;
  // The stored record's schema version (1, 2 or 3).
  schemaVersion: number;
}

export const THEME_COLOR_MODES = [
  "color",
  "light",
  "aurora",
  "sunset",
  "forest",
  "ocean",
  "lavender",
  "ember",
  "frost",
  "sakura",
  "graphite",
  "dune",
  "rainbow",
  "custom",
  "high-contrast",
  "color-enhanced",
] as const;
export type ColorMode = (typeof THEME_COLOR_MODES)[number];
type ColorModeBeforeHighContrast = Exclude<ColorMode, "high-contrast">;

export const UI_LOCALES = ["zh-CN", "zh-TW", "en", "ja", "en-x-sga"] as const;
export type UiLocale = (typeof UI_LOCALES)[number];

export const NIED_STATION_SOURCES = ["auto", "kmoni", "lmoni", "yahoo"] as const;
export type NiedStationSource = (typeof NIED_STATION_SOURCES)[number];

export const INTENSITY_AREA_RADII_KM = [250, 500, 750, 1000, 1500, 2000, 0] as const;
export const REALTIME_INTENSITY_DISPLAY_MODES = ["smart", "on", "off"] as const;
const REALTIME_INTENSITY_VALUE_MODES = ["discrete", "instrumental", "both"] as const;
export const EQ_LEVEL_DISPLAY_MODES = ["on", "smart", "off"] as const;
export const EEW_NOTIFICATION_SOURCES = ["jma", "cenc", "self-detected", "hyp"] as const;
export const INTERFACE_SCALE_RANGE = [100, 200] as const;

const WINDOW_SIDE_LIMIT = { width: [960, 16384], height: [600, 16384] } as const;
const UNRESTRICTED_SIDE_LIMIT = [1, 2147483647] as const;
const MAP_LATITUDE_LIMIT = 85.051129;
const STATION_NAME_LIMIT = 80;
const MAX_PGA_WINDOW_SECONDS = 604800;
const MAX_PGA_WINDOW_MINUTES = 10080;
const DEFAULT_PGA_WINDOW_SECONDS = 180;
const WOLFX_SEIS_PREFIX = "wolfx-seis-";

// ---------------------------------------------------------------- shared readers

function windowSize(stored: Record<string, unknown>): { width: number; height: number } | null {
  const size = stored.mainWindowSize;
  if (!isRecord(size)) return null;
  const unrestricted = trueOnly(stored.unrestrictedWindowSize);
  const width = unrestricted ? UNRESTRICTED_SIDE_LIMIT : WINDOW_SIDE_LIMIT.width;
  const height = unrestricted ? UNRESTRICTED_SIDE_LIMIT : WINDOW_SIDE_LIMIT.height;
  if (!isIntegerIn(size.width, width[0], width[1]) || !isIntegerIn(size.height, height[0], height[1])) return null;
  return { width: size.width, height: size.height };
}

// Wraps an angle into −180…180; one already inside is kept as it is.
function wrapDegrees(value: number): number {
  if (value >= -180 && value <= 180) return value;
  return ((((value + 180) % 360) + 360) % 360) - 180;
}

function mapDefaultView(value: unknown) {
  if (!isRecord(value)) return null;
  const { longitude, latitude, zoom, bearing, pitch } = value;
  if (![longitude, latitude, zoom, bearing, pitch].every(isFiniteNumber)) return null;
  const [lon, lat, z, b, p] = [longitude, latitude, zoom, bearing, pitch] as number[];
  if (Math.abs(lat!) > MAP_LATITUDE_LIMIT || z! < 0.75 || z! > 12 || p! < 0 || p! > 85) return null;
  return { longitude: wrapDegrees(lon!), latitude: lat!, zoom: z!, bearing: wrapDegrees(b!), pitch: p! };
}

function colorMode(value: unknown): ColorMode {
  if (value === "monochrome") return "high-contrast";
  return oneOf(value, THEME_COLOR_MODES, "color");
}

function colorModeBeforeHighContrast(stored: Record<string, unknown>): ColorModeBeforeHighContrast {
  const mode = stored.colorMode;
  const candidate = mode === "high-contrast" || mode === "monochrome" ? stored.colorModeBeforeHighContrast : mode;
  if (candidate === "high-contrast") return "color";
  return oneOf(candidate, THEME_COLOR_MODES, "color") as ColorModeBeforeHighContrast;
}

function frameRate(value: unknown): 30 | 60 | 120 | "display" {
  if (value === "display") return "display";
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return oneOf(number, [30, 60, 120] as const, 30);
}

// A known source is kept, the retired "nerv" reads as "auto", any other value as `unknown`.
export function normalizeNiedStationSource(value: unknown, unknown: NiedStationSource): NiedStationSource {
  if (value === "nerv") return "auto";
  return oneOf(value, NIED_STATION_SOURCES, unknown);
}

function niedStationSource({ stored, schemaVersion }: UiReadContext): NiedStationSource {
  if (schemaVersion < 3 || stored.niedStationSource === undefined) return "auto";
  return normalizeNiedStationSource(stored.niedStationSource, "lmoni");
}

function observationMapNiedStationSource({ stored, schemaVersion }: UiReadContext): NiedStationSource {
  if (schemaVersion < 3) return "auto";
  const own = stored.observationMapNiedStationSource;
  if (own === "nerv" || NIED_STATION_SOURCES.includes(own as NiedStationSource)) {
    return normalizeNiedStationSource(own, "auto");
  }
  return normalizeNiedStationSource(stored.niedStationSource, "auto");
}

function seedLinkSource(value: unknown): { host: string; port: number } | null {
  if (!isRecord(value)) return null;
  const host = normalizeSeedLinkHost(value.host);
  if (host === null || !isIntegerIn(value.port, 1, 65535)) return null;
  return { host, port: value.port };
}

function userMapLocation(value: unknown): { longitude: number; latitude: number } | null {
  if (!isRecord(value) || !isFiniteNumber(value.longitude) || !isFiniteNumber(value.latitude)) return null;
  if (Math.abs(value.longitude) > 180 || Math.abs(value.latitude) > 90) return null;
  return { longitude: value.longitude, latitude: value.latitude };
}

const isWolfxSeisId = (value: unknown): value is string => typeof value === "string" && value.startsWith(WOLFX_SEIS_PREFIX);

function stationMapSettings(value: unknown) {
  const stored = isRecord(value) ? value : {};
  const hidden = Array.isArray(stored.hiddenWolfx) ? stored.hiddenWolfx.filter(isWolfxSeisId) : [];
  const bindings: Record<string, string> = {};
  if (isRecord(stored.bindings)) {
    for (const [key, bound] of Object.entries(stored.bindings)) {
      if (key !== "" && isWolfxSeisId(bound)) bindings[key] = bound;
    }
  }
  return {
    hiddenWolfx: [...new Set(hidden)],
    bindings,
    mergedIdentity: typeof stored.mergedIdentity === "string" ? stored.mergedIdentity : null,
  };
}

function stationDisplayName(value: unknown): string {
  if (typeof value !== "string") return "";
  return Array.from(value.trim()).slice(0, STATION_NAME_LIMIT).join("");
}

function stationMaxPgaWindowSeconds(stored: Record<string, unknown>): number {
  if (isIntegerIn(stored.stationMaxPgaWindowSeconds, 1, MAX_PGA_WINDOW_SECONDS)) return stored.stationMaxPgaWindowSeconds;
  const minutes = stored.stationMaxPgaWindowMinutes;
  // An hour was the old default; it reads as the new default.
  if (minutes === 60) return DEFAULT_PGA_WINDOW_SECONDS;
  if (isIntegerIn(minutes, 1, MAX_PGA_WINDOW_MINUTES)) return minutes * 60;
  return DEFAULT_PGA_WINDOW_SECONDS;
}

function realtimeIntensityValueMode(value: unknown, precise: boolean) {
  return oneOf(value, REALTIME_INTENSITY_VALUE_MODES, precise ? "instrumental" : "discrete");
}

function eqLevelDisplayMode(stored: Record<string, unknown>) {
  return oneOf(stored.eqLevelDisplayMode, EQ_LEVEL_DISPLAY_MODES, stored.eqLevelEnabled === false ? "off" : "on");
}

function geologicalTts(value: unknown) {
  const stored = isRecord(value) ? value : {};
  const rate = isFiniteNumber(stored.rate) && stored.rate >= 0.5 && stored.rate <= 2 ? stored.rate : 1.2;
  return { enabled: trueOnly(stored.enabled), rate };
}

function eewNotifications(value: unknown) {
  const stored = isRecord(value) ? value : {};
  const sources = Array.isArray(stored.sources)
    ? EEW_NOTIFICATION_SOURCES.filter((source) => (stored.sources as unknown[]).includes(source))
    : (["jma", "cenc"] as (typeof EEW_NOTIFICATION_SOURCES)[number][]);
  return { enabled: trueOnly(stored.enabled), sources };
}

function pinnedLongTermGroups(value: unknown): Array<"ocean" | "weather"> {
  if (!Array.isArray(value)) return [];
  const groups = value.filter((group): group is "ocean" | "weather" => group === "ocean" || group === "weather");
  return [...new Set(groups)];
}

// The observation map's own copy of a boolean station-layer key: its own
// stored boolean, else the general key's stored boolean, else the general default.
function observationCopy(key: string, generalDefault: boolean) {
  const general = key.replace(/^observationMap(.)/, (_, first: string) => first.toLowerCase());
  return ({ stored }: UiReadContext) => boolOr(stored[key], boolOr(stored[general], generalDefault));
}

// ---------------------------------------------------------------- the rule table

const fromStored =
  <T>(key: string, rule: (value: unknown) => T) =>
  ({ stored }: UiReadContext): T =>
    rule(stored[key]);

const bool = (key: string, fallback: boolean) => fromStored(key, (value) => boolOr(value, fallback));
const onlyTrue = (key: string) => fromStored(key, trueOnly);
const unlessFalse = (key: string) => fromStored(key, notFalse);
const choice = <const T extends readonly (string | number)[]>(key: string, allowed: T, fallback: T[number]) =>
  fromStored(key, (value) => oneOf(value, allowed, fallback));
const alwaysFalse = () => false as const;

const general = (context: UiReadContext) => context.stored;

export const uiPreferenceRules = {
  mainWindowSize: (context: UiReadContext) => windowSize(general(context)),
  unrestrictedWindowSize: onlyTrue("unrestrictedWindowSize"),
  logoStyle: fromStored("logoStyle", (value) => (value === "line" ? ("line" as const) : ("color" as const))),
  overviewLayout: fromStored("overviewLayout", normalizeOverviewLayout),
  pageTransitionsEnabled: unlessFalse("pageTransitionsEnabled"),
  experienceProgramEnabled: unlessFalse("experienceProgramEnabled"),
  automaticUpdatesEnabled: bool("automaticUpdatesEnabled", false),
  streamDoNotDisturb: onlyTrue("streamDoNotDisturb"),
  debugMode: bool("debugMode", false),
  developerTools: bool("developerTools", false),
  showFpsCounter: bool("showFpsCounter", false),
  receiveServerSelfDetection: onlyTrue("receiveServerSelfDetection"),
  lowPerformanceMode: onlyTrue("lowPerformanceMode"),
  showMemoryUsage: bool("showMemoryUsage", false),
  showMapInfoBar: bool("showMapInfoBar", false),
  santaTrackerMode: fromStored("santaTrackerMode", (value) => (value === "off" ? ("off" as const) : ("seasonal" as const))),
  showHypInformationLabels: onlyTrue("showHypInformationLabels"),
  showChinaStationPoints: onlyTrue("showChinaStationPoints"),
  chinaStationMode: choice("chinaStationMode", ["gray", "blue", "historical-pga", "simulated"] as const, "gray"),
  chinaStationFillEmptyRegions: onlyTrue("chinaStationFillEmptyRegions"),
  autoShowWindowOnAlert: bool("autoShowWindowOnAlert", false),
  mainWindowCloseBehavior: choice("mainWindowCloseBehavior", ["ask", "tray", "exit"] as const, "ask"),
  mistloomDeveloperControls: bool("mistloomDeveloperControls", false),
  srevHypEnabled: onlyTrue("srevHypEnabled"),
  overviewHypEnabled: unlessFalse("overviewHypEnabled"),
  smartStationSelectionEnabled: unlessFalse("smartStationSelectionEnabled"),
  eewTestToolEnabled: bool("eewTestToolEnabled", false),
  eewCardStackStyle: choice("eewCardStackStyle", ["diagonal", "vertical", "horizontal"] as const, "diagonal"),
  catPWaveEnabled: bool("catPWaveEnabled", false),
  eewSurfaceArrivalStyle: fromStored("eewSurfaceArrivalStyle", (value) =>
    value === "srev" ? ("srev" as const) : ("standard" as const),
  ),
  hypEewStyle: choice("hypEewStyle", ["standard", "srev", "subdued"] as const, "standard"),
  hypEewMagnitudeColorEnabled: unlessFalse("hypEewMagnitudeColorEnabled"),
  mapDefaultView: fromStored("mapDefaultView", mapDefaultView),
  mapFocusFollowEnabled: bool("mapFocusFollowEnabled", true),
  streamPrivacyMode: bool("streamPrivacyMode", false),
  weatherAlertsCollapsed: bool("weatherAlertsCollapsed", false),
  pinnedLongTermGroups: fromStored("pinnedLongTermGroups", pinnedLongTermGroups),
  interfaceScale: fromStored("interfaceScale", (value) =>
    isIntegerIn(value, INTERFACE_SCALE_RANGE[0], INTERFACE_SCALE_RANGE[1]) ? value : 100,
  ),
  sidebarDisplayMode: fromStored("sidebarDisplayMode", (value) =>
    value === "compact" ? ("compact" as const) : ("expanded" as const),
  ),
  colorMode: fromStored("colorMode", colorMode),
  colorModeBeforeHighContrast: (context: UiReadContext) => colorModeBeforeHighContrast(general(context)),
  customWallpaperSource: fromStored("customWallpaperSource", (value) =>
    value === "desktop" ? ("desktop" as const) : ("media" as const),
  ),
  customWallpaperFrameRate: fromStored("customWallpaperFrameRate", frameRate),
  colorVisionMode: choice(
    "colorVisionMode",
    ["standard", "protanopia", "deuteranopia", "tritanopia", "monochromacy"] as const,
    "standard",
  ),
  colorVisionStrength: choice("colorVisionStrength", ["balanced", "gentle", "strong"] as const, "balanced"),
  soundEffectsEnabled: bool("soundEffectsEnabled", true),
  holidayEffectsEnabled: onlyTrue("holidayEffectsEnabled"),
  keySoundEnabled: onlyTrue("keySoundEnabled"),
  locale: fromStored("locale", (value): UiLocale | null => (UI_LOCALES.includes(value as UiLocale) ? (value as UiLocale) : null)),
  backgroundParallaxEnabled: onlyTrue("backgroundParallaxEnabled"),
  globalVolume: fromStored("globalVolume", (value) => (isFiniteNumber(value) ? Math.min(100, Math.max(0, Math.round(value))) : 80)),
  mapProjection: fromStored("mapProjection", (value) => (value === "flat" ? ("flat" as const) : ("globe" as const))),
  stationConnectionsEnabled: bool("stationConnectionsEnabled", true),
  showObservationStations: bool("showObservationStations", true),
  showObservationStationsWithoutData: bool("showObservationStationsWithoutData", false),
  niedStationSource,
  showStationIntensityIcons: bool("showStationIntensityIcons", true),
  stationReactionAlerts: fromStored("stationReactionAlerts", normalizeStationReactionAlerts),
  stationReactionDetectionEnabled: bool("stationReactionDetectionEnabled", true),
  showStationIntensityZero: bool("showStationIntensityZero", false),
  showSnetData: bool("showSnetData", true),
  showKmaPewsData: bool("showKmaPewsData", true),
  showTremData: bool("showTremData", true),
  showPalertData: bool("showPalertData", true),
  showGlobalStations: bool("showGlobalStations", false),
  showWolfxSeisNetData: alwaysFalse,
  showFaultZones: bool("showFaultZones", false),
  observationMapShowObservationStations: observationCopy("observationMapShowObservationStations", true),
  observationMapShowObservationStationsWithoutData: observationCopy("observationMapShowObservationStationsWithoutData", false),
  observationMapShowStationIntensityIcons: observationCopy("observationMapShowStationIntensityIcons", true),
  observationMapShowStationIntensityZero: observationCopy("observationMapShowStationIntensityZero", false),
  observationMapShowSnetData: observationCopy("observationMapShowSnetData", true),
  observationMapShowKmaPewsData: observationCopy("observationMapShowKmaPewsData", true),
  observationMapShowTremData: observationCopy("observationMapShowTremData", true),
  observationMapShowPalertData: observationCopy("observationMapShowPalertData", true),
  observationMapShowFaultZones: observationCopy("observationMapShowFaultZones", false),
  observationMapNiedStationSource,
  observationMapStationReactionDetectionEnabled: bool("observationMapStationReactionDetectionEnabled", true),
  observationMapShowWolfxSeisNetData: alwaysFalse,
  stationAutoConnectEnabled: bool("stationAutoConnectEnabled", true),
  stationSeedLinkSource: fromStored("stationSeedLinkSource", seedLinkSource),
  userMapLocation: fromStored("userMapLocation", userMapLocation),
  stationMapSettings: fromStored("stationMapSettings", stationMapSettings),
  stationDisplayName: fromStored("stationDisplayName", stationDisplayName),
  stationMaxPgaWindowSeconds: (context: UiReadContext) => stationMaxPgaWindowSeconds(general(context)),
  networkTimeStrategy: choice("networkTimeStrategy", ["auto", "china", "international"] as const, "auto"),
  intensityAreaRadiusKm: choice("intensityAreaRadiusKm", INTENSITY_AREA_RADII_KM, 1000),
  realtimeIntensityDisplayMode: choice("realtimeIntensityDisplayMode", REALTIME_INTENSITY_DISPLAY_MODES, "smart"),
  realtimeIntensityPreciseValues: onlyTrue("realtimeIntensityPreciseValues"),
  realtimeIntensityValueMode: ({ stored }: UiReadContext) =>
    realtimeIntensityValueMode(stored.realtimeIntensityValueMode, trueOnly(stored.realtimeIntensityPreciseValues)),
  realtimeIntensityStationNames: onlyTrue("realtimeIntensityStationNames"),
  eqLevelDisplayMode: (context: UiReadContext) => eqLevelDisplayMode(general(context)),
  // The observation map's copies: its own stored value, else the general key's normalised one.
  observationMapIntensityAreaRadiusKm: ({ stored }: UiReadContext) =>
    oneOf(stored.observationMapIntensityAreaRadiusKm, INTENSITY_AREA_RADII_KM, oneOf(stored.intensityAreaRadiusKm, INTENSITY_AREA_RADII_KM, 1000)),
  observationMapRealtimeIntensityDisplayMode: ({ stored }: UiReadContext) =>
    oneOf(
      stored.observationMapRealtimeIntensityDisplayMode,
      REALTIME_INTENSITY_DISPLAY_MODES,
      oneOf(stored.realtimeIntensityDisplayMode, REALTIME_INTENSITY_DISPLAY_MODES, "smart"),
    ),
  observationMapRealtimeIntensityValueMode: ({ stored }: UiReadContext) =>
    oneOf(
      stored.observationMapRealtimeIntensityValueMode,
      REALTIME_INTENSITY_VALUE_MODES,
      realtimeIntensityValueMode(stored.realtimeIntensityValueMode, trueOnly(stored.realtimeIntensityPreciseValues)),
    ),
  observationMapRealtimeIntensityStationNames: ({ stored }: UiReadContext) =>
    boolOr(stored.observationMapRealtimeIntensityStationNames, trueOnly(stored.realtimeIntensityStationNames)),
  observationMapEqLevelDisplayMode: ({ stored }: UiReadContext) =>
    oneOf(stored.observationMapEqLevelDisplayMode, EQ_LEVEL_DISPLAY_MODES, eqLevelDisplayMode(stored)),
  geologicalTts: fromStored("geologicalTts", geologicalTts),
  eewNotifications: fromStored("eewNotifications", eewNotifications),
  seismicIntensityScale: choice("seismicIntensityScale", ["jma", "csis", "mmi"] as const, "jma"),
  stationColorMode: choice("stationColorMode", ["intensity", "pga", "macroseismic-intensity"] as const, "intensity"),
  deviceOverview: fromStored("deviceOverview", normalizeDeviceOverview),
};

export type UiPreferences = { -readonly [Key in keyof typeof uiPreferenceRules]: ReturnType<(typeof uiPreferenceRules)[Key]> };
export type UiPreferenceKey = keyof UiPreferences;
export const UI_PREFERENCE_KEYS = Object.keys(uiPreferenceRules) as UiPreferenceKey[];

export function normalizeUiPreferences(stored: unknown, schemaVersion = 3): UiPreferences {
  const context: UiReadContext = { stored: isRecord(stored) ? stored : {}, schemaVersion };
  const ui = {} as Record<string, unknown>;
  for (const key of UI_PREFERENCE_KEYS) ui[key] = (uiPreferenceRules[key] as (context: UiReadContext) => unknown)(context);
  return ui as UiPreferences;
}

export function defaultUiPreferences(): UiPreferences {
  return normalizeUiPreferences({});
}
