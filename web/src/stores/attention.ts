// The sidebar's attention dots: two slots ("earthquake", "weather"), each
// empty or holding the highest-ranked news the user has not looked at yet.
// Raising a slot while its page is shown does nothing; showing the page
// empties it. Outside the main window raises and clears go to the main window.

import { defineStore } from "pinia";
import type { TextKey } from "@/i18n/text-tables";
import { ref } from "vue";
import { relayToMainWindow, windowRole } from "@/platform/window-role";
import { weatherWarningLevel } from "@/weather/warning-level";

export type AttentionSlot = "earthquake" | "weather";
export type AttentionTone = "notice" | "caution" | "warning" | "critical";

export interface AttentionIndicator {
  tone: AttentionTone;
  label: string;
}

const ATTENTION_TONE_RANK: Readonly<Record<AttentionTone, number>> = {
  notice: 1,
  caution: 2,
  warning: 3,
  critical: 4,
};

const ATTENTION_SLOT_PAGES: Readonly<Record<AttentionSlot, string>> = {
  earthquake: "/disasters/earthquake",
  weather: "/weather",
};

function isOnPage(path: string, page: string): boolean {
  return path === page || path.startsWith(`${page}/`);
}

export const useAttentionStore = defineStore("attention", () => {
  const indicators = ref<Record<AttentionSlot, AttentionIndicator | null>>({ earthquake: null, weather: null });
  const currentPath = ref("/");
  // The ocean entry's dot: the highest grade of the valid tsunami bulletin, set
  // by the tsunami monitor; none while no monitor runs.
  const tsunamiGrade = ref<TsunamiGrade | null>(null);

  function raise(slot: AttentionSlot, tone: AttentionTone, label: string): void {
    if (windowRole() !== "main") {
      void relayToMainWindow("developer", "priority", { key: slot, tone, label }).catch(() => {});
      return;
    }
    if (isOnPage(currentPath.value, ATTENTION_SLOT_PAGES[slot])) return;
    const stored = indicators.value[slot];
    if (stored && ATTENTION_TONE_RANK[stored.tone] > ATTENTION_TONE_RANK[tone]) return;
    indicators.value[slot] = { tone, label };
  }

  function clearAll(): void {
    if (windowRole() !== "main") {
      void relayToMainWindow("developer", "clear-priority", null).catch(() => {});
      return;
    }
    indicators.value = { earthquake: null, weather: null };
  }

  function routeChanged(path: string): void {
    currentPath.value = path;
    for (const slot of Object.keys(ATTENTION_SLOT_PAGES) as AttentionSlot[]) {
      if (isOnPage(path, ATTENTION_SLOT_PAGES[slot])) indicators.value[slot] = null;
    }
  }

  return { indicators, currentPath, tsunamiGrade, raise, clearAll, routeChanged };
});

// ---------------------------------------------------------------- weather warnings

// The weather slot's indicator for the highest level among new warnings.
export function weatherIndicatorFor(level: number): AttentionIndicator {
  if (level >= 5) return { tone: "critical", label: "有新的高等级气象预警" };
  if (level === 4) return { tone: "warning", label: "有新的重要气象预警" };
  if (level === 3) return { tone: "caution", label: "有新的气象预警" };
  return { tone: "notice", label: "有新的气象提示" };
}

// Raises the weather slot for the new or changed warnings of a reload.
export function raiseForWeatherWarnings(
  store: { raise(slot: AttentionSlot, tone: AttentionTone, label: string): void },
  warnings: ReadonlyArray<{ color?: string | null; severity?: string | null }>,
): void {
  if (warnings.length === 0) return;
  const level = Math.max(...warnings.map(weatherWarningLevel));
  const indicator = weatherIndicatorFor(level);
  store.raise("weather", indicator.tone, indicator.label);
}

// ---------------------------------------------------------------- the ocean entry

export type TsunamiGrade = "MajorWarning" | "Warning" | "Watch" | "Forecast" | "Unknown";

export const TSUNAMI_GRADES: Readonly<Record<TsunamiGrade, { rank: number; tone: AttentionTone; labelKey: TextKey; colour: string }>> = {
  MajorWarning: { rank: 3, tone: "critical", labelKey: "tsunami.MajorWarning", colour: "#c83cff" },
  Warning: { rank: 2, tone: "warning", labelKey: "tsunami.Warning", colour: "#ff453a" },
  Watch: { rank: 1, tone: "caution", labelKey: "tsunami.Watch", colour: "#f2d832" },
  Forecast: { rank: 0, tone: "notice", labelKey: "tsunami.Forecast", colour: "#38bdf8" },
  Unknown: { rank: -1, tone: "notice", labelKey: "tsunami.Unknown", colour: "#94a3b8" },
};
