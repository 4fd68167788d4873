// EEW estimate: where the P and S fronts are, when they reach a point, how
// strongly that point will shake, and how long an event stays on screen. Pure
// functions over built-in travel-time tables; nothing here throws, and input
// outside a model's bounds answers null, 0 or "not available".
export { selectTravelTimeRegion, type TravelTimeRegion } from "./estimate/travel-time-regions";
export type { Phase } from "./estimate/travel-time-tables";
export { loadTravelTimeTables, onTravelTimeTablesLoaded, travelTimeTablesLoaded } from "./estimate/travel-time-loader";
export type { EstimateEvent, TravelTimeModel } from "./estimate/estimate-event";
export type { GeoPoint } from "./estimate/geodesy";
export { EARTH_RADIUS_KM, greatCircleKm } from "./estimate/geodesy";
export {
  surfaceArrivalProgress,
  travelTimeSeconds,
  waveRadii,
  type SurfaceArrival,
  type SurfaceArrivalProgress,
  type WaveRadii,
} from "./estimate/wave-fronts";
export {
  epicentralIntensity,
  estimateIntensityAt,
  type ContinuousIntensity,
  type EstimateModel,
  type PointEstimate,
  type SiteSource,
} from "./estimate/point-estimate";
export { estimateLocalArrival, type LocalArrival } from "./estimate/local-arrival";
export { eventDisplayUntil, isEventActive, type DisplayWindowInput } from "./estimate/display-window";
export {
  arrivalThresholdFor,
  DEFAULT_ARRIVAL_THRESHOLDS,
  loadArrivalThresholds,
  meetsArrivalThreshold,
  readArrivalThresholds,
  type ArrivalThreshold,
  type ArrivalThresholds,
} from "./estimate/arrival-thresholds";
export { localArrivalDisplayUntil, pickArrivalCardEvent, withLocalDisplayWindow } from "./estimate/local-display";
export {
  setRegionalAreaLookup,
  setSiteAmplificationSource,
  siteCacheSource,
  type RegionalArea,
  type RegionalAreaLookup,
  type SiteAmplificationSource,
} from "./estimate/site-factors";
