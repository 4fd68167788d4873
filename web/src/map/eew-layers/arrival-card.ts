// What the arrival card shows: the countdown of each phase, the local
// estimate in words and the site note.
import { formatDateTime, translateText } from "@/i18n/text-tables";
import type { LocalArrival } from "@/seismic/eew-intensity-estimate";
import type { IntensityRecord } from "@/seismic/intensity-scales";

// From this many seconds on the countdown uses its long style.
const LONG_COUNTDOWN_SECONDS = 1000;
const THEME_PRIMARY_FALLBACK = "#858bff";

export interface ArrivalCardInput extends LocalArrival {
  placeName?: string | null;
  // The report's source was interrupted: the card shows cached data.
  sourceInterrupted?: boolean;
}

interface PhaseCountdown {
  arrived: boolean;
  seconds: number;
  long: boolean;
  text: string;
  time: string;
}

export function phaseCountdown(arrivalAt: number, nowMs: number): PhaseCountdown {
  const seconds = Math.ceil((arrivalAt - nowMs) / 1000);
  const arrived = !(seconds > 0);
  const time = Number.isFinite(arrivalAt)
    ? formatDateTime(arrivalAt, { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" })
    : "";
  return {
    arrived,
    seconds: arrived ? 0 : seconds,
    long: !arrived && seconds >= LONG_COUNTDOWN_SECONDS,
    text: arrived ? translateText("eewMap.arrival.arrived") : `${seconds}${translateText("eewMap.arrival.seconds")}`,
    time,
  };
}

// "震度 5弱" or "烈度 7"; "暂不可用" without an estimate.
export function estimateText(intensity: IntensityRecord | null): { label: string; value: string } {
  if (!intensity) return { label: "", value: translateText("eewMap.arrival.unavailable") };
  const label = translateText(intensity.scale === "jma" ? "eewMap.arrival.shindo" : "eewMap.arrival.intensity");
  const value = intensity.value.replace("-", translateText("eewMap.weak")).replace("+", translateText("eewMap.strong"));
  return { label, value };
}

export function siteNote(arrival: LocalArrival): string | null {
  const factor = arrival.siteAmplification;
  if (arrival.siteSource === "usgs-vs30" && arrival.siteVs30 !== null && factor !== null) {
    return translateText("eewMap.arrival.vs30Note", { vs30: Math.round(arrival.siteVs30), factor: factor.toFixed(2) });
  }
  if (arrival.siteSource === "j-shis" && factor !== null) {
    return translateText("eewMap.arrival.jshisNote", { factor: factor.toFixed(2) });
  }
  return null;
}

export function cardColor(arrival: LocalArrival | null): string {
  return arrival?.intensity?.color ?? `var(--qw-theme-primary, ${THEME_PRIMARY_FALLBACK})`;
}
