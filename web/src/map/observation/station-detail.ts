// The station detail card: what a click on a station shows — its kind, its
// name, a one-line summary and the fields of its network, then the source
// and the update time. Built again from the live feature each second, so the
// card follows the station's readings.
import { translateText, type TextKey } from "@/i18n/text-tables";
import type { StationFeature } from "../station-lists";
import { stationIntensity } from "../station-display";
import { jmaClassOf } from "@/seismic/intensity-scales";
import type { StationSource } from "../station-feeds/feed-sources";

const NO_VALUE = "---";

export interface StationDetailField {
  label: string;
  value: string;
}

export interface StationDetail {
  id: string;
  hazard: string;
  title: string;
  summary: string;
  fields: StationDetailField[];
}

type DetailKind = "nied" | "snet" | "kma" | "taiwan" | "replay" | "other";

const NIED_NETWORK_NAMES: Readonly<Record<string, string>> = { NIED: "NIED", k_NET: "K-NET", kiK_net: "KiK-net" };
const SOURCE_OF_NETWORK: Readonly<Record<string, StationSource>> = {
  k_NET: "nied",
  kiK_net: "nied",
  NIED: "nied",
  S_net: "snet",
  KMA_PEWS: "kma",
  TREM: "trem",
  PALERT: "palert",
};

// The feed a station belongs to (null for stations no source switch governs).
function stationSourceOf(feature: StationFeature): StationSource | null {
  return SOURCE_OF_NETWORK[feature.properties.stationNetwork ?? ""] ?? null;
}

function kindOf(feature: StationFeature): DetailKind {
  const p = feature.properties;
  const network = p.stationNetwork ?? "";
  if (p.kind === "wolfx-seis-station" || network === "WOLFX_SEIS_NET") return "replay";
  if (network in NIED_NETWORK_NAMES) return "nied";
  if (network === "S_net") return "snet";
  if (network === "KMA_PEWS") return "kma";
  if (network === "TREM" || network === "PALERT") return "taiwan";
  return "other";
}

// A property as shown: text as it is, a finite number in its plain form, else "---".
function shown(value: unknown): string {
  if (typeof value === "string") return value.trim() === "" ? NO_VALUE : value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return NO_VALUE;
}

function fixed(value: unknown, digits: number): string {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof number === "number" && Number.isFinite(number) ? number.toFixed(digits) : NO_VALUE;
}

// What a station measures, by the feature's `hazard`; any other is shown as a station.
const HAZARD_KEYS: ReadonlyMap<string, TextKey> = new Map<string, TextKey>([
  ["acceleration", "mapDetail.acceleration"],
  ["surface", "mapDetail.surface"],
  ["underground", "mapDetail.underground"],
  ["depth", "mapDetail.depth"],
  ["instrument", "mapDetail.instrument"],
  ["station", "mapDetail.station"],
]);

const field = (key: TextKey, value: string): StationDetailField => ({ label: translateText(key), value });

// Month, day and time on a 24-hour clock, in the page's language and the local zone.
export function detailUpdateTime(value: unknown, locale: string): string {
  const at = typeof value === "number" ? value : typeof value === "string" && value !== "" ? Date.parse(value) : NaN;
  if (!Number.isFinite(at)) return NO_VALUE;
  return new Intl.DateTimeFormat(locale, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" }).format(at);
}

function area(feature: StationFeature): string {
  const p = feature.properties;
  return [p.stationRegion, p.stationSubRegion].filter((part): part is string => typeof part === "string" && part.trim() !== "").join(" ");
}

function summaryOf(feature: StationFeature, kind: DetailKind): string {
  const p = feature.properties;
  switch (kind) {
    case "nied":
      return translateText("stationDetail.summary.nied", { region: area(feature) || NO_VALUE });
    case "snet":
      return translateText("stationDetail.summary.snet", { depth: shown(p.waterDepth) });
    case "replay":
      return translateText("stationDetail.summary.replay", { pga: shown(p.acceleration), intensity: shown(p.surfaceIntensity) });
    case "kma":
      return translateText("stationDetail.summary.kma", {
        pga: shown(p.acceleration),
        intensity: shown(p.surfaceIntensity),
        grade: shown(p.intensity),
        mmi: shown(p.rawIntensityLabel),
        code: shown(p.rawIntensityCode),
      });
    default:
      return shown(p.summary);
  }
}

// The JMA class of the station's value (the feed's own text when it has no number).
function jmaClassText(p: StationFeature["properties"]): string {
  const value = stationIntensity(p);
  return (value === null ? null : jmaClassOf(value)) ?? shown(p.intensity);
}

function kindFields(feature: StationFeature, kind: DetailKind): StationDetailField[] {
  const p = feature.properties;
  switch (kind) {
    case "nied": {
      const surface = typeof p.rawIntensityLabel === "string" && p.rawIntensityLabel !== "" ? p.rawIntensityLabel : shown(p.surfaceIntensity);
      const fields = [
        field("stationDetail.field.id", shown(p.stationCode)),
        field("stationDetail.field.area", area(feature) || NO_VALUE),
        field("stationDetail.field.network", NIED_NETWORK_NAMES[p.stationNetwork ?? ""] ?? NO_VALUE),
        field("stationDetail.field.acceleration", shown(p.acceleration)),
        field("stationDetail.field.surface", surface),
      ];
      if (p.stationNetwork === "kiK_net") fields.push(field("stationDetail.field.underground", shown(p.undergroundIntensity)));
      return fields;
    }
    case "snet":
      return [
        field("stationDetail.field.acceleration", shown(p.acceleration)),
        field("stationDetail.field.observationCode", shown(p.stationCode)),
        field("stationDetail.field.observationNetwork", "S-Net"),
        field("stationDetail.field.waterDepth", shown(p.waterDepth) === NO_VALUE ? NO_VALUE : `${shown(p.waterDepth)} m`),
        field("stationDetail.field.imageIntensity", shown(p.surfaceIntensity)),
        field("stationDetail.field.pixelColor", shown(p.surfaceColor)),
      ];
    case "kma":
      return [
        field("stationDetail.field.point", shown(p.stationCode)),
        field("stationDetail.field.mappedIntensity", shown(p.intensity)),
        field("stationDetail.field.rawCode", shown(p.rawIntensityCode)),
        field("stationDetail.field.convertedPga", shown(p.acceleration)),
        field("stationDetail.field.rawMmi", typeof p.rawIntensityLabel === "string" && p.rawIntensityLabel !== "" ? p.rawIntensityLabel : translateText("mapPage.noMmi")),
      ];
    case "taiwan":
    case "replay":
      return [
        field("stationDetail.field.uuid", shown(p.stationCode)),
        field("stationDetail.field.region", shown(p.stationRegion)),
        field("stationDetail.field.acceleration", shown(p.acceleration)),
        field("stationDetail.field.jma", jmaClassText(p)),
        field("stationDetail.field.instrumental", fixed(p.instrumentalIntensity, 2) === NO_VALUE ? shown(p.surfaceIntensity) : fixed(p.instrumentalIntensity, 2)),
      ];
    default:
      return [];
  }
}

export function stationDetail(feature: StationFeature, locale: string): StationDetail {
  const p = feature.properties;
  const kind = kindOf(feature);
  const hazard = typeof p.hazard === "string" ? p.hazard : "station";
  const title = typeof p.title === "string" && p.title !== "" ? p.title : feature.id;
  const source = kind === "kma" ? "KMA PEWS" : shown(p.sourceName);
  return {
    id: feature.id,
    hazard: translateText(HAZARD_KEYS.get(hazard) ?? "mapDetail.station"),
    title,
    summary: summaryOf(feature, kind),
    fields: [...kindFields(feature, kind), field("stationDetail.field.source", source), field("stationDetail.field.updated", detailUpdateTime(p.updatedAt, locale))],
  };
}

interface DetailSelection {
  feature: StationFeature | undefined;
  hidden: ReadonlySet<string>;
  quarantined: ReadonlySet<string>;
  sources: ReadonlySet<StationSource>;
}

// Whether the card stays open on its station: gone, hidden by the user,
// quarantined or its network switched off closes it.
export function detailStaysOpen({ feature, hidden, quarantined, sources }: DetailSelection): boolean {
  if (!feature || hidden.has(feature.id) || quarantined.has(feature.id)) return false;
  const source = stationSourceOf(feature);
  return source === null || sources.has(source);
}
