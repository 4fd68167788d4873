// The quick start's fixed parts: its steps, timings, spoken guidance and the
// record it leaves once completed.

import { createAppAudio, type AppAudio } from "@/eew/app-audio";
import type { TextKey } from "@/i18n/text-tables";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";

export const QUICK_START_STEPS: ReadonlyArray<{ eyebrow: string; title: TextKey; help: TextKey }> = [
  { eyebrow: "REGION & LANGUAGE", title: "setup.regionTitle", help: "setup.regionHelp" },
  { eyebrow: "QUORVEL ID", title: "setup.accountTitle", help: "setup.accountHelp" },
  { eyebrow: "OBSERVATION", title: "setup.observationTitle", help: "setup.observationHelp" },
  { eyebrow: "DEVICES", title: "setup.deviceTitle", help: "setup.deviceHelp" },
  { eyebrow: "PERSONALIZE", title: "setup.personalizationTitle", help: "setup.personalizationHelp" },
];
export const QUICK_START_STEP_COUNT = QUICK_START_STEPS.length;
// Step index QUICK_START_STEP_COUNT is the completion page.
export const COMPLETION_STEP = QUICK_START_STEP_COUNT;

export const INTRO_MS = 1780;
export const INTRO_REDUCED_MS = 320;
export const COMPLETION_MS = 620;
export const COMPLETION_REDUCED_MS = 180;

// The window event that shows a fresh quick start in the main window, and the
// settings relay method other windows ask it by.
export const QUICK_START_PREVIEW_EVENT = "quorvel:quick-start-preview";
export const QUICK_START_RELAY_METHOD = "quick-start";

export interface QuickStartResult {
  regionCode: string;
  region: string;
  language: string;
}
interface QuickStartRecord extends QuickStartResult {
  completedAt: string;
}

export function saveQuickStartRecord(result: QuickStartResult, now: Date = new Date()): QuickStartRecord {
  const record: QuickStartRecord = { ...result, completedAt: now.toISOString() };
  localStorage.setItem(LOCAL_STORAGE.quickStartCompleted, JSON.stringify(record));
  return record;
}

// ---------------------------------------------------------------- voice

export function voiceUrl(step: number): string {
  return step >= COMPLETION_STEP ? "/audio/onboarding/setup-final.mp3" : `/audio/onboarding/setup-${step + 1}.mp3`;
}

export function voiceVolume(globalVolume: number): number {
  return Math.min(1, Math.max(0.28, (globalVolume / 100) * 1.4));
}

// One guidance line at a time: a new one silences the one playing.
//
// A line cut off is muted and runs on to its end, and only then lets its media
// go. Pausing a line and dropping its source while the media player is still
// starting it has hung WebKitGTK's media back end for good, and the whole page
// with it (a user clicking through the steps does exactly that); a line that
// has ended, or failed, is let go safely.
export function createGuidanceVoice(make: (url: string) => AppAudio = (url) => createAppAudio(url)) {
  let playing: AppAudio | null = null;
  const failed = new WeakSet<AppAudio>();
  function release(audio: AppAudio): void {
    audio.onended = null;
    audio.onerror = null;
    audio.removeAttribute("src");
  }
  function stop(): void {
    if (!playing) return;
    const audio = playing;
    playing = null;
    if (failed.has(audio)) return release(audio);
    audio.volume = 0;
    audio.onended = () => release(audio);
    audio.onerror = () => release(audio);
  }
  function play(step: number, globalVolume: number, enabled: boolean): AppAudio | null {
    stop();
    if (!enabled) return null;
    const audio = make(voiceUrl(step));
    audio.volume = voiceVolume(globalVolume);
    playing = audio;
    audio.play().catch((reason: unknown) => {
      console.warn("Guidance not played", reason);
      failed.add(audio);
      if (playing !== audio) release(audio);
    });
    return audio;
  }
  return { play, stop };
}

// ---------------------------------------------------------------- location

export type LocationState = "ready" | "locating" | "saved" | "saveFailed" | "failed" | "invalid";

export const GEOLOCATION_OPTIONS: PositionOptions = { enableHighAccuracy: false, timeout: 10_000, maximumAge: 5 * 60_000 };

// Typed coordinates: both numbers, longitude −180…180, latitude −90…90.
export function readTypedCoordinate(longitude: string, latitude: string): { longitude: number; latitude: number } | null {
  const pattern = /^\s*[-+]?(\d+(\.\d*)?|\.\d+)\s*$/;
  if (!pattern.test(longitude) || !pattern.test(latitude)) return null;
  const lon = Number(longitude);
  const lat = Number(latitude);
  if (!(lon >= -180 && lon <= 180 && lat >= -90 && lat <= 90)) return null;
  return { longitude: lon, latitude: lat };
}
