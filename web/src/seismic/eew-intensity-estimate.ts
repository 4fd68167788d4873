// EEW estimate: where the P and S fronts are, when they reach a point, how
// strongly that point will shake, and how long an event stays on screen. Pure
// functions over built-in travel-time tables; nothing here throws, and input
// outside a model's bounds answers null, 0 or "not available".
export { loadTravelTimeTables } from "./estimate/travel-time-loader";
export type { EstimateEvent } from "./estimate/estimate-event";
export type { GeoPoint } from "./estimate/geodesy";
export { EARTH_RADIUS_KM, greatCircleKm } from "./estimate/geodesy";
export { surfaceArrivalProgress, travelTimeSeconds, waveRadii, type SurfaceArrivalProgress } from "./estimate/wave-fronts";
export { estimateIntensityAt } from "./estimate/point-estimate";
export { estimateLocalArrival, type LocalArrival } from "./estimate/local-arrival";
export { eventDisplayUntil, isEventActive } from "./estimate/display-window";
export {
  arrivalThresholdFor,
  DEFAULT_ARRIVAL_THRESHOLDS,
  loadArrivalThresholds,
  readArrivalThresholds,
  type ArrivalThresholds,
} from "./estimate/arrival-thresholds";
export { localArrivalDisplayUntil, withLocalDisplayWindow } from "./estimate/local-display";
export { setRegionalAreaLookup, type RegionalArea } from "./estimate/site-factors";
