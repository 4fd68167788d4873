// How strongly a point will shake, by the model of the epicentre's region, and
// the intensity at the epicentre itself.
import {
  convertContinuousIntensity,
  convertIntensity,
  type DisplayScale,
  type IntensityRecord,
} from "../intensity-scales";
import type { EstimateEvent } from "./estimate-event";
import { clamp, greatCircleKm, isFiniteNumber, isValidLatitude, isValidLongitude, isValidPoint, type GeoPoint } from "./geodesy";
import { bssa14Mmi, chinaIntensity, globalMmi, japanIntensity, MAX_JAPAN_MW } from "./intensity-models";
import { jshisFactorAt, vs30At } from "./site-factors";
import { selectTravelTimeRegion, type TravelTimeRegion } from "./travel-time-regions";

export type EstimateModel = "china" | "japan" | "global";
export type SiteSource = "j-shis" | "usgs-vs30";

interface ContinuousIntensity {
  value: number;
  scale: "china" | "jma" | "mmi";
}

interface PointEstimate {
  model: EstimateModel;
  siteAmplification: number | null;
  siteSource: SiteSource | null;
  siteVs30: number | null;
  intensity: IntensityRecord | null;
  continuousIntensity: ContinuousIntensity | null;
  extrapolated: boolean;
}

// Beyond this every estimate is an extrapolation.
const EXTRAPOLATION_DISTANCE_KM = 750;
const CHINA_WEST_OF_LONGITUDE = 105;

function modelOfRegion(region: TravelTimeRegion): EstimateModel {
  if (region === "jma2001") return "japan";
  if (region === "china-average") return "china";
  return "global";
}

export function estimateModelOf(event: Pick<EstimateEvent, "latitude" | "longitude">): EstimateModel {
  return modelOfRegion(selectTravelTimeRegion(event.latitude, event.longitude));
}

function emptyEstimate(model: EstimateModel, extrapolated: boolean): PointEstimate {
  return { model, siteAmplification: null, siteSource: null, siteVs30: null, intensity: null, continuousIntensity: null, extrapolated };
}

function chinaEstimate(event: EstimateEvent, distanceKm: number, target: GeoPoint | null, scale: DisplayScale): PointEstimate {
  const distance = isValidPoint(target)
    ? greatCircleKm(event.latitude, event.longitude, target.latitude, target.longitude)
    : distanceKm;
  const china = chinaIntensity(event.magnitude, distance, event.depthKm, event.longitude < CHINA_WEST_OF_LONGITUDE);
  if (china.value === null) return emptyEstimate("china", china.extrapolated);
  return {
    ...emptyEstimate("china", china.extrapolated),
    intensity: convertIntensity(china.value, "china", scale),
    continuousIntensity: { value: china.value, scale: "china" },
  };
}

function japanEstimate(event: EstimateEvent, distanceKm: number, target: GeoPoint | null, scale: DisplayScale): PointEstimate {
  const factor = isValidPoint(target) ? jshisFactorAt(target) : null;
  const value = japanIntensity(event.magnitude, distanceKm, event.depthKm, factor ?? 1);
  const extrapolated =
    value === null || value < 4 || value >= 7 || event.depthKm > 50 || event.magnitude - 0.171 > MAX_JAPAN_MW;
  return {
    model: "japan",
    siteAmplification: factor,
    siteSource: factor !== null ? "j-shis" : null,
    siteVs30: null,
    intensity: value === null ? null : convertContinuousIntensity(value, "jma", scale),
    continuousIntensity: value === null ? null : { value, scale: "jma" },
    extrapolated,
  };
}

function globalEstimate(event: EstimateEvent, distanceKm: number, target: GeoPoint | null, scale: DisplayScale): PointEstimate {
  const vs30 = isValidPoint(target) ? vs30At(target) : null;
  const site = vs30 === null ? null : bssa14Mmi(event.magnitude, distanceKm, event.depthKm, vs30);
  if (site) {
    return {
      model: "global",
      siteAmplification: site.siteFactor,
      siteSource: "usgs-vs30",
      siteVs30: vs30,
      intensity: convertIntensity(Math.round(site.mmi), "mmi", scale),
      continuousIntensity: { value: site.mmi, scale: "mmi" },
      extrapolated: true,
    };
  }
  const shallow = globalMmi(event.magnitude, distanceKm, event.depthKm);
  if (shallow.mmi === null) return emptyEstimate("global", shallow.extrapolated);
  return {
    ...emptyEstimate("global", shallow.extrapolated),
    intensity: convertIntensity(clamp(Math.round(shallow.mmi), 1, 12), "mmi", scale),
    continuousIntensity: { value: shallow.mmi, scale: "mmi" },
  };
}

// The point estimate for a target `distanceKm` from the epicentre, in the
// display scale. The J-SHIS and Vs30 values are read from the caches only;
// the local arrival estimate is what asks for them.
export function estimateIntensityAt(
  event: EstimateEvent,
  distanceKm: number,
  target: GeoPoint | null,
  scale: DisplayScale,
): PointEstimate {
  const model = estimateModelOf(event);
  if (!isFiniteNumber(event.magnitude) || !(distanceKm >= 0) || !(event.depthKm >= 0)) return emptyEstimate(model, false);
  const estimate =
    model === "china"
      ? chinaEstimate(event, distanceKm, target, scale)
      : model === "japan"
        ? japanEstimate(event, distanceKm, target, scale)
        : globalEstimate(event, distanceKm, target, scale);
  return distanceKm > EXTRAPOLATION_DISTANCE_KM ? { ...estimate, extrapolated: true } : estimate;
}

// The intensity at the epicentre, for labels of automatic hypocentres. The
// global MMI is reported with scale "china" so labels show it as a level.
export function epicentralIntensity(event: EstimateEvent): ContinuousIntensity | null {
  const { latitude, longitude, depthKm, magnitude } = event;
  if (!isValidLatitude(latitude) || !isValidLongitude(longitude) || !isFiniteNumber(magnitude)) return null;
  if (!(depthKm >= 0 && depthKm < 150)) return null;
  const region = selectTravelTimeRegion(latitude, longitude);
  if (region === "jma2001") {
    const value = japanIntensity(magnitude, 0, depthKm, 1);
    return value === null ? null : { value, scale: "jma" };
  }
  if (region === "china-average") {
    const { value } = chinaIntensity(magnitude, 0, depthKm, longitude < CHINA_WEST_OF_LONGITUDE);
    return value === null ? null : { value, scale: "china" };
  }
  const { mmi } = globalMmi(magnitude, 0, depthKm);
  return mmi === null ? null : { value: clamp(Math.round(mmi), 1, 12), scale: "china" };
}
