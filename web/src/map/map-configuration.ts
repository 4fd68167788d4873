// The map configuration, the WebGL 2 check, the device profile and the default
// camera. Nothing here creates a map.
//
// The settings come from the front-end configuration record (the user's
// frontend.json, handed over by the desktop shell) where it names them, else
// from the build (VITE_MAPBOX_ACCESS_TOKEN, VITE_MAPBOX_STYLE_URL,
// VITE_MAPBOX_COMPLIANCE_GEOJSON_URL). The token rules hold wherever the token
// comes from; the shell never hands over a token it refused, only the refusal.

import { frontEndRecord, recordFlag, recordText, type FrontEndRecord } from "@/platform/front-end-config";

import { translateText, type TextKey } from "@/i18n/text-tables";

// The text keys of the two configuration errors (shown in the page's language).
export const MISSING_TOKEN_ERROR = "mapPage.missingToken" satisfies TextKey;
export const SECRET_TOKEN_ERROR = "mapPage.secretToken" satisfies TextKey;
const STYLE_HOST_REFUSED_ERROR = "mapPage.styleHostRefused" satisfies TextKey;
const DEFAULT_STYLE_URL = "mapbox://styles/mapbox/dark-v11";
// The map service's public tokens start with this; secret and temporary ones do not.
const PUBLIC_TOKEN_PREFIX = "pk.";

export interface MapSettings {
  accessToken?: string;
  // The configured token was refused before it reached the page.
  accessTokenRefused?: boolean;
  styleUrl?: string;
  // The configured style lies on a host the page may not connect to.
  styleUrlRefused?: boolean;
  complianceGeoJsonUrl?: string;
}

export interface MapConfiguration {
  accessToken: string | null;
  styleUrl: string;
  complianceGeoJsonUrl: string | null;
  configurationError: string | null;
}

function buildSettings(): MapSettings {
  const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};
  return {
    accessToken: env.VITE_MAPBOX_ACCESS_TOKEN,
    styleUrl: env.VITE_MAPBOX_STYLE_URL,
    complianceGeoJsonUrl: env.VITE_MAPBOX_COMPLIANCE_GEOJSON_URL,
  };
}

// The record's map settings over the build's: each member the record names wins.
// A refused token wins over any build-time one, so the user sees why.
export function configuredMapSettings(
  record: FrontEndRecord | null = frontEndRecord(),
  build: MapSettings = buildSettings(),
): MapSettings {
  const refused = recordFlag(record, "map-access-token-refused");
  return {
    accessToken: refused ? undefined : (recordText(record, "map-access-token") ?? build.accessToken),
    accessTokenRefused: refused,
    styleUrl: recordText(record, "map-style-url") ?? build.styleUrl,
    styleUrlRefused: recordFlag(record, "map-style-url-refused"),
    complianceGeoJsonUrl: recordText(record, "map-compliance-geojson-url") ?? build.complianceGeoJsonUrl,
  };
}

const trimmedOrNull = (value: string | undefined): string | null => {
  const trimmed = (value ?? "").trim();
  return trimmed === "" ? null : trimmed;
};

export function getMapConfiguration(settings: MapSettings = configuredMapSettings()): MapConfiguration {
  const token = trimmedOrNull(settings.accessToken);
  const styleUrl = trimmedOrNull(settings.styleUrl) ?? DEFAULT_STYLE_URL;
  const complianceGeoJsonUrl = trimmedOrNull(settings.complianceGeoJsonUrl);
  let configurationError: string | null = null;
  let accessToken: string | null = token;
  if (settings.accessTokenRefused) {
    accessToken = null;
    configurationError = translateText(SECRET_TOKEN_ERROR);
  } else if (token === null) configurationError = translateText(MISSING_TOKEN_ERROR);
  else if (settings.styleUrlRefused) {
    accessToken = null;
    configurationError = translateText(STYLE_HOST_REFUSED_ERROR);
  }
  else if (!token.startsWith(PUBLIC_TOKEN_PREFIX)) {
    accessToken = null;
    configurationError = translateText(SECRET_TOKEN_ERROR);
  }
  return { accessToken, styleUrl, complianceGeoJsonUrl, configurationError };
}

let webGl2Confirmed = false;

// A "yes" holds for the life of the page; a "no" is asked again, since a lost
// GPU process may come back.
export function supportsWebGl2(): boolean {
  if (webGl2Confirmed) return true;
  try {
    const canvas = document.createElement("canvas");
    canvas.width = 1;
    canvas.height = 1;
    const context = canvas.getContext("webgl2");
    if (!context) return false;
    context.getExtension("WEBGL_lose_context")?.loseContext();
    webGl2Confirmed = true;
    return true;
  } catch {
    return false;
  }
}

interface DeviceMapProfile {
  constrained: boolean;
  workerCount: number;
  maxTileCacheSize: number;
  observationFeatureBatchSize: number;
}

interface DeviceFacts {
  hardwareConcurrency?: number;
  deviceMemory?: number;
}

function browserDeviceFacts(): DeviceFacts {
  if (typeof navigator === "undefined") return {};
  const facts = navigator as Navigator & { deviceMemory?: number };
  return { hardwareConcurrency: facts.hardwareConcurrency, deviceMemory: facts.deviceMemory };
}

export function deviceMapProfile(lowPerformanceMode: boolean, facts: DeviceFacts = browserDeviceFacts()): DeviceMapProfile {
  const threads = facts.hardwareConcurrency || 2;
  const memory = facts.deviceMemory;
  const constrained = lowPerformanceMode || threads <= 4 || (typeof memory === "number" && memory <= 4);
  return {
    constrained,
    workerCount: 1,
    maxTileCacheSize: lowPerformanceMode ? 8 : constrained ? 16 : 32,
    observationFeatureBatchSize: constrained ? 72 : 180,
  };
}

export type ProjectionMode = "globe" | "flat";

export interface MapCamera {
  center: [number, number];
  zoom: number;
  bearing: number;
  pitch: number;
}

interface DefaultMapOptions extends MapCamera {
  projection: "globe" | "mercator";
  minZoom: number;
  maxZoom: number;
  renderWorldCopies: true;
  antialias: false;
  fadeDuration: 0;
}

const DEFAULT_MAP_CENTER: [number, number] = [104.1954, 35.8617];

export function defaultMapOptions(projectionMode: ProjectionMode, initialCamera?: Partial<MapCamera>): DefaultMapOptions {
  const globe = projectionMode === "globe";
  return {
    projection: globe ? "globe" : "mercator",
    center: initialCamera?.center ?? DEFAULT_MAP_CENTER,
    zoom: initialCamera?.zoom ?? (globe ? 2.55 : 3.25),
    minZoom: 0.75,
    maxZoom: 12,
    bearing: initialCamera?.bearing ?? 0,
    pitch: initialCamera?.pitch ?? 0,
    renderWorldCopies: true,
    antialias: false,
    fadeDuration: 0,
  };
}

export const NIED_POLL_INTERVAL_MS = 1000;
