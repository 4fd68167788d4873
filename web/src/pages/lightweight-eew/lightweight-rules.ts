// The lightweight page's rules: what its card says, which sound it plays and
// when it closes. Pure functions of the payload and the clock.

import { translateText } from "@/i18n/text-tables";
import { EEW_CUES } from "@/eew/alert-sounds";
import { advisoryLines, revisionText } from "@/eew/eew-status-card";
import { convertReportedIntensity, parseJmaClass, type DisplayScale, type IntensityRecord, type SourceScale } from "@/seismic/intensity-scales";
import { eventDisplayUntil, type EstimateEvent } from "@/seismic/eew-intensity-estimate";
import type { LightweightPayload } from "./payload";

const MANUAL_CLOSE_MS = 15_000;
const MANUAL_CANCEL_CLOSE_MS = 10_000;

export function isCancelled(payload: LightweightPayload): boolean {
  return payload.messageType === "cancel" || payload.messageType === "expire";
}

function isAlert(payload: LightweightPayload): boolean {
  return payload.severity === "severe" || payload.severity === "extreme";
}

function displayScaleOf(scale: string): DisplayScale {
  return scale === "csis" || scale === "mmi" ? scale : "jma";
}

function sourceScaleOf(scale: string): SourceScale {
  return scale === "china" || scale === "csis" || scale === "mmi" ? scale : "jma";
}

export function targetScale(payload: LightweightPayload): DisplayScale {
  return displayScaleOf(payload.targetIntensityScale);
}

export function estimatedIntensity(payload: LightweightPayload): IntensityRecord | null {
  if (payload.maximumIntensity === null) return null;
  return convertReportedIntensity(
    payload.maximumIntensity,
    sourceScaleOf(payload.sourceIntensityScale),
    targetScale(payload),
    payload.magnitude,
  );
}

// "预估最大震度" (JMA) or "预估最大烈度"; in English the words are spaced; "EEW" for a cancel.
export function intensityLabel(payload: LightweightPayload, locale: string): string {
  if (isCancelled(payload)) return "EEW";
  const maximum = translateText(targetScale(payload) === "jma" ? "native.maxShindo" : "native.maxIntensity");
  return `${translateText("eewCard.estimated")}${locale === "en" ? " " : ""}${maximum}`;
}

export function titleText(payload: LightweightPayload): string {
  if (payload.preview) return translateText("lightweight.title.preview");
  if (payload.messageType === "cancel") return translateText("lightweight.title.cancel");
  if (payload.messageType === "expire") return translateText("lightweight.title.expire");
  if (payload.finalReport) return translateText("lightweight.title.final");
  if (payload.messageType === "update") return translateText("lightweight.title.update");
  return translateText("native.eewReceived");
}

export function advisoryTexts(payload: LightweightPayload): string[] {
  if (payload.messageType === "cancel") return advisoryLines("cancel");
  return advisoryLines(isAlert(payload) ? "alert" : "forecast");
}

interface ReportBadge {
  final: boolean;
  marker: string;
  revision: string;
  tooltip: string;
  alert: boolean;
  cancelled: boolean;
}

export function reportBadge(payload: LightweightPayload): ReportBadge {
  const cancelled = isCancelled(payload);
  const marker = cancelled
    ? translateText("eewCard.marker.cancel")
    : translateText(isAlert(payload) ? "eewCard.marker.alert" : "eewCard.marker.forecast");
  return {
    final: payload.finalReport && !cancelled,
    marker,
    revision: revisionText(payload.revision),
    tooltip: [titleText(payload), payload.details, payload.source].join(" · "),
    alert: isAlert(payload) && !cancelled,
    cancelled,
  };
}

// The origin time shown: `occurrenceAt` wins.
export function shownOriginAt(payload: LightweightPayload): string | null {
  return payload.occurrenceAt ?? payload.originAt;
}

function validTime(text: string | null): number | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

// The file played once at start, or null for silence.
export function soundFile(payload: LightweightPayload, nowMs: number): keyof typeof SOUND_URLS | null {
  if (!payload.soundEnabled) return null;
  const volume = Math.min(1, Math.max(0, payload.soundVolume));
  if (!(volume > 0)) return null;
  const expires = validTime(payload.expiresAt);
  if (expires !== null && nowMs >= expires) return null;
  if (isCancelled(payload)) return "取消报.wav";
  if (payload.audioCue === "eew-alert") return "EEW警报.mp3";
  if (payload.finalReport) return "最终报.wav";
  if (payload.audioCue === "eew-new") return "EEW预报.ogg";
  if (payload.audioCue === "eew-update" || payload.messageType === "update") return "更新报.wav";
  return "EEW预报.ogg";
}

export const SOUND_URLS = {
  "取消报.wav": EEW_CUES["eew-cancel"].url,
  "EEW警报.mp3": EEW_CUES["eew-alert"].url,
  "最终报.wav": EEW_CUES["eew-final"].url,
  "EEW预报.ogg": EEW_CUES["eew-new"].url,
  "更新报.wav": EEW_CUES["eew-update"].url,
} as const;

export function soundVolume(payload: LightweightPayload): number {
  return 0.9 * Math.min(1, Math.max(0, Number.isFinite(payload.soundVolume) ? payload.soundVolume : 0));
}

function awaitingFinal(payload: LightweightPayload): boolean {
  if (payload.awaitingFinal !== null) return payload.awaitingFinal;
  return !payload.finalReport && payload.sourceIntensityScale !== "china";
}

function computedOrigin(payload: LightweightPayload): string | null {
  return payload.originAt ?? payload.occurrenceAt;
}

// When the page closes by itself (Unix ms), before any arrival at the user's location.
export function baseClosingTime(payload: LightweightPayload, nowMs: number): number {
  if (payload.messageType === "expire") return nowMs;
  const cancelled = payload.messageType === "cancel";
  const origin = computedOrigin(payload);
  if (payload.manualClose || validTime(origin) === null) {
    return nowMs + (cancelled ? MANUAL_CANCEL_CLOSE_MS : MANUAL_CLOSE_MS);
  }
  const reported = validTime(payload.reportedAt) ?? nowMs;
  return (
    eventDisplayUntil({
      originAt: origin!,
      magnitude: payload.magnitude,
      receivedAt: reported,
      isFinal: payload.finalReport,
      awaitingFinal: awaitingFinal(payload),
      cancelled,
    }) ?? nowMs + MANUAL_CLOSE_MS
  );
}

// The estimate event of the warning for the arrival at the user's location, or
// null when there is none (cancelled, preview, no place, magnitude or origin).
export function arrivalEvent(payload: LightweightPayload, nowMs: number): EstimateEvent | null {
  if (isCancelled(payload) || payload.preview) return null;
  const origin = computedOrigin(payload);
  if (payload.latitude === null || payload.longitude === null || payload.magnitude === null || validTime(origin) === null) {
    return null;
  }
  const china = payload.sourceIntensityScale === "china";
  const depth = payload.depthKm !== null && payload.depthKm > 0 ? payload.depthKm : 10;
  const awaiting = awaitingFinal(payload);
  return {
    id: "lightweight",
    latitude: payload.latitude,
    longitude: payload.longitude,
    depthKm: depth,
    regionalDepthKm: payload.assumedHypocenter ? null : depth,
    jmaMaximumGrade: payload.sourceIntensityScale === "jma" ? parseJmaClass(payload.maximumIntensity) : null,
    magnitude: payload.magnitude,
    originAt: origin!,
    isTest: false,
    areaCountry: china ? "CN" : "JP",
    isFinal: awaiting ? false : payload.finalReport,
    requiresFinalReport: awaiting,
    finalReportedAt: payload.reportedAt ?? new Date(nowMs).toISOString(),
  };
}

// The footer's arrival line for a known S-wave arrival time.
export function arrivalLine(sArrivalAt: number, nowMs: number): string {
  const remaining = Math.ceil((sArrivalAt - nowMs) / 1000);
  if (remaining <= 0) return translateText("lightweight.sArrived");
  return translateText("lightweight.sArrivalIn", { seconds: remaining });
}

// Whether the page closes at `nowMs`.
export function shouldClose(payload: LightweightPayload, closingAt: number, nowMs: number): boolean {
  if (payload.manualClose) return false;
  if (nowMs >= closingAt) return true;
  const expires = validTime(payload.expiresAt);
  const graded = payload.qualityGrade !== null && payload.qualityGrade !== "" && payload.messageType !== "cancel";
  return graded && expires !== null && nowMs >= expires;
}
