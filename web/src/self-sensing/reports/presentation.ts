// What the map and the cards draw of a report: the card model, the arrival
// at a place, the wave event and the label with the solution's figures.
import type { ArrivalCardInput } from "@/map/eew-layers/arrival-card";
import type { StackCard } from "@/map/eew-layers/card-stack-rotation";
import type { EewCardModel, EewCardSection } from "@/eew/warning-types";
import { DATE_TIME_WITH_SECONDS, translateText } from "@/i18n/text-tables";
import type { HypLabelReport } from "@/map/eew-layers/hyp-information-labels";
import type { WaveEvent } from "@/map/eew-layers/eew-wave-layers";
import type { EstimateEvent } from "@/seismic/estimate/estimate-event";
import { centralAngleDegrees, greatCircleKm, isValidPoint, type GeoPoint } from "@/seismic/estimate/geodesy";
import { iasp91TravelTime } from "@/seismic/estimate/iasp91-travel-times";
import { estimateLocalArrival } from "@/seismic/estimate/local-arrival";
import { epicentralIntensity } from "@/seismic/estimate/point-estimate";
import { srevTravelTime } from "@/seismic/estimate/srev-travel-times";
import type { AngleTravelTimeGrid, Phase } from "@/seismic/estimate/travel-time-tables";
import { selectTravelTimeRegion } from "@/seismic/estimate/travel-time-regions";
import { jmaClassOf, type DisplayScale } from "@/seismic/intensity-scales";
import { eventLocation, solutionSummary, type ReportLocation } from "./location";
import type { HypReport } from "./report-types";

const EMPIRICAL_MAX_DISTANCE_KM = 3_000;
const EVIDENCE_TAIL_MS = 15_000;
const MIN_EMPIRICAL_OBSERVATION_S = 120;
const OBSERVATION_S = 3_600;
const CARD_TIME_LOCALE = "zh-CN";
const INTENSITY_SCALES = new Set(["jma", "china", "csis", "mmi"]);

const cardTimeFormat = new Intl.DateTimeFormat(CARD_TIME_LOCALE, { ...DATE_TIME_WITH_SECONDS, hourCycle: "h23" });

function coordinates(location: ReportLocation): string {
  const lat = `${Math.abs(location.latitude).toFixed(2)}°${location.latitude >= 0 ? "N" : "S"}`;
  const lon = `${Math.abs(location.longitude).toFixed(2)}°${location.longitude >= 0 ? "E" : "W"}`;
  return `${lat} ${lon}`;
}

// The epicentre as the card and the notification name it.
export function reportEpicenter(report: HypReport, placeName: string | null): string {
  const event = report.event;
  const location = eventLocation(event);
  const published = event.publishedLocation?.epicenter;
  if (published) return published;
  if (location?.empirical) return placeName || translateText("selfSensingReports.epicenterArea");
  return location ? coordinates(location) : placeName || translateText("selfSensingReports.epicenterArea");
}

function estimatedIntensity(report: HypReport, location: ReportLocation | null): Pick<EewCardModel, "estimatedIntensity" | "estimatedIntensityScale"> {
  const published = report.event.publishedLocation;
  if (published && published.maximumIntensity !== null && published.maximumIntensity !== undefined) {
    const scale = INTENSITY_SCALES.has(published.intensityScale) ? (published.intensityScale as EewCardModel["estimatedIntensityScale"]) : "jma";
    return { estimatedIntensity: published.maximumIntensity, estimatedIntensityScale: scale };
  }
  const magnitude = report.event.magnitude;
  if (!location || magnitude === null) return { estimatedIntensity: null, estimatedIntensityScale: "jma" };
  const estimate = epicentralIntensity({
    id: report.event.id,
    latitude: location.latitude,
    longitude: location.longitude,
    depthKm: location.calculationDepthKm,
    magnitude,
    originAt: new Date(location.originAt).toISOString(),
  });
  if (!estimate) return { estimatedIntensity: null, estimatedIntensityScale: "jma" };
  if (estimate.scale === "jma") return { estimatedIntensity: jmaClassOf(estimate.value), estimatedIntensityScale: "jma" };
  return { estimatedIntensity: Math.round(estimate.value), estimatedIntensityScale: estimate.scale };
}

export function reportCardModel(report: HypReport, placeName: string | null, coefficients: Float64Array | null): EewCardModel {
  const event = report.event;
  const location = eventLocation(event);
  const retracted = event.status === "retracted";
  const published = event.publishedLocation;
  const grade = published?.qualityGrade ?? (location?.empirical ? solutionSummary(event, coefficients).grade : null);
  return {
    eventId: event.id,
    epicenter: reportEpicenter(report, placeName),
    originTime: location ? cardTimeFormat.format(location.originAt) : null,
    originTimeIso: location ? new Date(location.originAt).toISOString() : null,
    magnitude: event.magnitude,
    depthKm: location?.depthKm ?? null,
    ...estimatedIntensity(report, location),
    revision: report.reportNumber,
    isFinal: event.status === "finalized" || published?.isFinal === true,
    messageMarker: retracted ? "取消" : location?.empirical ? "估算" : "感测",
    cardVariant: retracted ? "cancel" : "sensor",
    sourceSummary: translateText("selfSensingReports.source"),
    hypQuality: grade ?? null,
    hypQualityReported: Boolean(published?.qualityGrade),
  };
}

function reportCardSection(replay: boolean): EewCardSection {
  return { status: "ready", attribution: null, sourceName: translateText("selfSensingReports.source"), isDemo: replay, errorMessage: null };
}

export function reportStackCard(report: HypReport, placeName: string | null, coefficients: Float64Array | null, replay: boolean): StackCard {
  const warning = reportCardModel(report, placeName, coefficients);
  const grade = warning.hypQuality;
  const leads = grade === "S" || grade === "A" || grade === "B";
  return { key: report.event.id, warning, section: reportCardSection(replay), variant: warning.cardVariant, automaticQuality: !leads };
}

// The wave circles of a report with a location; null without one or when retracted.
export function reportWaveEvent(report: HypReport, placeName: string | null, replay: boolean): WaveEvent | null {
  const event = report.event;
  const location = eventLocation(event);
  if (!location || event.status === "retracted") return null;
  const lastEvidence = event.hypLastEvidenceAt ?? report.reportedAt;
  const observation = location.empirical
    ? Math.max(MIN_EMPIRICAL_OBSERVATION_S, (lastEvidence + EVIDENCE_TAIL_MS - location.originAt) / 1000)
    : OBSERVATION_S;
  return {
    id: event.id,
    place: reportEpicenter(report, placeName),
    latitude: location.latitude,
    longitude: location.longitude,
    depthKm: location.calculationDepthKm,
    regionalDepthKm: location.depthKm,
    magnitude: event.magnitude ?? Number.NaN,
    originAt: new Date(location.originAt).toISOString(),
    revision: report.reportNumber,
    isTest: replay,
    lifecycleManaged: true,
    travelTimeModel: location.empirical ? "srev-jma2001" : "iasp91",
    observationDurationSeconds: observation,
  } as WaveEvent & { place: string; revision: number };
}

function phaseTimes(location: ReportLocation, target: GeoPoint, tables: ReportTables): { p: number; s: number; distanceKm: number } | null {
  const distanceKm = greatCircleKm(location.latitude, location.longitude, target.latitude, target.longitude);
  const depth = location.calculationDepthKm;
  let time: (phase: Phase) => number | null;
  if (location.empirical) {
    const coefficients = tables.coefficients;
    if (!coefficients || distanceKm > EMPIRICAL_MAX_DISTANCE_KM) return null;
    time = (phase) => srevTravelTime(coefficients, phase, distanceKm, depth);
  } else {
    const grid = tables.iasp91;
    if (!grid) return null;
    const angle = centralAngleDegrees(location.latitude, location.longitude, target.latitude, target.longitude);
    time = (phase) => iasp91TravelTime(grid, phase, depth, angle);
  }
  const p = time("p");
  const s = time("s");
  return p === null || s === null ? null : { p, s, distanceKm };
}

interface ReportTables {
  coefficients: Float64Array | null;
  iasp91: AngleTravelTimeGrid | null;
}

// When the waves of a report reach `target`: the engine's polynomial for
// automatic estimates (times only), the IASP91 tables with the site intensity
// otherwise. Null when the place or the times are unknown.
export function reportArrival(report: HypReport, target: GeoPoint | null, scale: DisplayScale, tables: ReportTables, placeName: string | null): ArrivalCardInput | null {
  if (!isValidPoint(target)) return null;
  const event = reportWaveEvent(report, placeName, false);
  const location = eventLocation(report.event);
  if (!event || !location) return null;
  const times = phaseTimes(location, target, tables);
  if (!times) return null;
  const pArrivalAt = location.originAt + times.p * 1000;
  const sArrivalAt = location.originAt + times.s * 1000;
  const sameRegion = selectTravelTimeRegion(target.latitude, target.longitude) === selectTravelTimeRegion(location.latitude, location.longitude);
  const base: ArrivalCardInput = {
    event: event as EstimateEvent,
    distanceKm: times.distanceKm,
    pArrivalAt,
    sArrivalAt,
    model: "global",
    intensity: null,
    extrapolated: true,
    siteAmplification: null,
    siteSource: null,
    siteVs30: null,
    sameRegion,
  };
  if (location.empirical) return base;
  if (report.event.magnitude === null) return { ...base, extrapolated: false };
  const site = estimateLocalArrival(event, target, scale);
  if (!site) return { ...base, extrapolated: false };
  return { ...site, distanceKm: times.distanceKm, pArrivalAt, sArrivalAt };
}

// The label figures of a report with a solution.
export function reportLabel(report: HypReport, replay: boolean, coefficients: Float64Array | null): HypLabelReport {
  const event = report.event;
  const location = eventLocation(event);
  const estimate = event.hypEstimate;
  const summary = solutionSummary(event, coefficients);
  return {
    eventId: event.id,
    reportNumber: report.reportNumber,
    replay,
    finalised: event.status === "finalized",
    originAt: location?.originAt ?? null,
    latitude: location?.latitude ?? null,
    longitude: location?.longitude ?? null,
    depthKm: location?.depthKm ?? null,
    magnitude: event.magnitude,
    stationCount: estimate?.stationCount ?? event.stationCount,
    qualityGrade: event.publishedLocation?.qualityGrade ?? summary.grade,
    score: estimate?.score ?? null,
    bestScore: estimate?.bestScore ?? null,
    rmsSeconds: summary.rmsSeconds,
    gapDegrees: summary.gapDegrees,
    sLikeCount: estimate?.sLikeStationCount ?? null,
    quietCount: estimate?.quietStationCount ?? null,
  };
}

export function stationIntensities(report: HypReport): { stationId: string; intensity: number }[] {
  const out: { stationId: string; intensity: number }[] = [];
  for (const item of report.event.evidence) {
    const intensity = item.motion?.intensity;
    if (typeof intensity === "number" && Number.isFinite(intensity)) out.push({ stationId: item.station.physicalId, intensity });
  }
  return out;
}
