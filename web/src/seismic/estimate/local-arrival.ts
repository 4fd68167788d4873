// When the P and S waves reach one point and how strongly it will shake there:
// the arrival card's estimate for the user's location.
import { convertContinuousIntensity, jmaClassOf, jmaRecord, parseJmaClass, JMA_CLASSES, type DisplayScale, type IntensityRecord, type JmaClass } from "../intensity-scales";
import { originMs, type EstimateEvent } from "./estimate-event";
import { greatCircleKm, isFiniteNumber, isValidLatitude, isValidLongitude, isValidPoint, type GeoPoint } from "./geodesy";
import { csisFromLogPgv, jmaIntensityFromLogPgv, logPgvForArrival } from "./intensity-models";
import { estimateIntensityAt, estimateModelOf, type EstimateModel, type SiteSource } from "./point-estimate";
import { jshisFactorAt, regionalAreaAt, requestJshisAt, requestVs30At } from "./site-factors";
import { selectTravelTimeRegion, type TravelTimeRegion } from "./travel-time-regions";
import { travelTimeSeconds } from "./wave-fronts";

export interface LocalArrival {
  event: EstimateEvent;
  distanceKm: number;
  // Unix ms.
  pArrivalAt: number;
  sArrivalAt: number;
  model: EstimateModel;
  intensity: IntensityRecord | null;
  extrapolated: boolean;
  siteAmplification: number | null;
  siteSource: SiteSource | null;
  siteVs30: number | null;
  // The target lies in the travel-time region of the event's issuing country.
  sameRegion: boolean;
}

interface LocalIntensity {
  intensity: IntensityRecord | null;
  extrapolated: boolean;
  siteAmplification: number | null;
  siteSource: SiteSource | null;
  siteVs30: number | null;
}

const NO_INTENSITY: LocalIntensity = { intensity: null, extrapolated: false, siteAmplification: null, siteSource: null, siteVs30: null };
const MAX_LOCAL_DEPTH_KM = 150;
const EXTRAPOLATION_DISTANCE_KM = 750;

function mmiLocalIntensity(event: EstimateEvent, depthKm: number, distanceKm: number, target: GeoPoint, model: EstimateModel): LocalIntensity {
  if (model === "japan" && depthKm < MAX_LOCAL_DEPTH_KM) requestJshisAt(target);
  if (model === "global" && depthKm <= 30 && event.magnitude >= 3 && event.magnitude <= 8.5 && distanceKm <= 400) {
    requestVs30At(target);
  }
  const estimate = estimateIntensityAt({ ...event, depthKm }, distanceKm, target, "mmi");
  return {
    intensity: estimate.intensity,
    extrapolated: estimate.extrapolated,
    siteAmplification: estimate.siteAmplification,
    siteSource: estimate.siteSource,
    siteVs30: estimate.siteVs30,
  };
}

function cappedClass(jmaClass: JmaClass, cap: string | null | undefined): JmaClass {
  const capClass = cap ? parseJmaClass(cap) : null;
  if (!capClass) return jmaClass;
  return JMA_CLASSES.indexOf(jmaClass) > JMA_CLASSES.indexOf(capClass) ? capClass : jmaClass;
}

// Scales "jma" and "csis": log PGV with the site factor of the regional area,
// else (in Japan) of J-SHIS.
function pgvLocalIntensity(
  event: EstimateEvent,
  depthKm: number,
  distanceKm: number,
  target: GeoPoint,
  scale: "jma" | "csis",
): LocalIntensity {
  const area = regionalAreaAt(target);
  const inJapan = area ? area.japan : selectTravelTimeRegion(target.latitude, target.longitude) === "jma2001";
  const areaFactor = area && isFiniteNumber(area.factor) && area.factor > 0 ? area.factor : null;
  let factor = areaFactor;
  let siteSource: SiteSource | null = null;
  if (inJapan && factor === null) {
    requestJshisAt(target);
    factor = jshisFactorAt(target);
    if (factor !== null) siteSource = "j-shis";
  }
  const logPgv = logPgvForArrival(event.magnitude, distanceKm, depthKm, factor ?? 1);
  if (logPgv === null) return NO_INTENSITY;
  let intensity: IntensityRecord | null;
  if (scale === "csis") {
    const mainland = area?.mainland ? { magnitude: event.magnitude, distanceKm, depthKm } : null;
    intensity = convertContinuousIntensity(csisFromLogPgv(logPgv, mainland), "china", "csis");
  } else {
    // Far below class 1 is still class "0": the card shows 0 rather than nothing.
    const jmaClass = jmaClassOf(Math.max(0, jmaIntensityFromLogPgv(logPgv))) ?? "0";
    intensity = jmaRecord(inJapan ? cappedClass(jmaClass, event.jmaMaximumGrade) : jmaClass, false);
  }
  return { intensity, extrapolated: distanceKm > EXTRAPOLATION_DISTANCE_KM, siteAmplification: factor, siteSource, siteVs30: null };
}

function localIntensity(event: EstimateEvent, distanceKm: number, target: GeoPoint, scale: DisplayScale, model: EstimateModel): LocalIntensity {
  const regional = event.regionalDepthKm;
  const depthKm = isFiniteNumber(regional) ? regional : event.depthKm;
  if (!(depthKm >= 0 && depthKm <= MAX_LOCAL_DEPTH_KM)) return NO_INTENSITY;
  if (scale === "mmi") return mmiLocalIntensity(event, depthKm, distanceKm, target, model);
  return pgvLocalIntensity(event, depthKm, distanceKm, target, scale);
}

function issuingRegion(event: EstimateEvent): TravelTimeRegion {
  if (event.areaCountry === "JP") return "jma2001";
  if (event.areaCountry === "CN") return "china-average";
  return selectTravelTimeRegion(event.latitude, event.longitude);
}

function isPlaced(event: EstimateEvent): boolean {
  return (
    isValidLatitude(event.latitude) &&
    isValidLongitude(event.longitude) &&
    isFiniteNumber(event.depthKm) &&
    event.depthKm >= 0 &&
    isFiniteNumber(event.magnitude)
  );
}

// The arrival at `target`, or null when the event cannot be placed or the
// waves' times there are unknown (beyond 2,000 km in Japan, deeper than
// 700 km, tables still loading).
export function estimateLocalArrival(event: EstimateEvent, target: GeoPoint | null, scale: DisplayScale): LocalArrival | null {
  if (!isValidPoint(target) || !isPlaced(event)) return null;
  const origin = originMs(event);
  if (!Number.isFinite(origin)) return null;
  const distanceKm = greatCircleKm(event.latitude, event.longitude, target.latitude, target.longitude);
  const pSeconds = travelTimeSeconds("p", distanceKm, event.depthKm, event.latitude, event.longitude);
  const sSeconds = travelTimeSeconds("s", distanceKm, event.depthKm, event.latitude, event.longitude);
  if (pSeconds === null || sSeconds === null) return null;
  const pArrivalAt = origin + pSeconds * 1000;
  const sArrivalAt = origin + sSeconds * 1000;
  if (!Number.isFinite(pArrivalAt) || !Number.isFinite(sArrivalAt)) return null;
  const model = estimateModelOf(event);
  return {
    event,
    distanceKm,
    pArrivalAt,
    sArrivalAt,
    model,
    ...localIntensity(event, distanceKm, target, scale, model),
    sameRegion: selectTravelTimeRegion(target.latitude, target.longitude) === issuingRegion(event),
  };
}
