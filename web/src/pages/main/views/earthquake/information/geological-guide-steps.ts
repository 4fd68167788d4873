// The earthquake page's tutorial: sixteen steps over both modes, each naming
// the view it needs and the element it highlights.

import type { GuidePlacement } from "@/setup/guide-layout";
import type { TextKey } from "@/i18n/text-tables";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";

export type GuideView = "realtime" | "catalogue" | "eew" | "world" | "ground-motion";

export interface GeologicalGuideStep {
  view: GuideView;
  target: string;
  placement: GuidePlacement;
  eyebrow: TextKey;
  title: TextKey;
  description: TextKey;
  details: TextKey[];
  tip?: TextKey;
}

const STEP_VIEWS: ReadonlyArray<[GuideView, string, detailCount: number, tip: boolean]> = [
  ["realtime", "geology-modes", 2, true],
  ["realtime", "geology-catalogue", 3, true],
  ["realtime", "geology-map", 3, false],
  ["realtime", "geology-controls", 2, false],
  ["realtime", "geology-map", 2, true],
  ["realtime", "geology-map", 2, false],
  ["realtime", "geology-map", 2, false],
  ["realtime", "geology-time", 3, false],
  ["realtime", "geology-map", 3, false],
  ["catalogue", "geology-search", 3, false],
  ["catalogue", "geology-events", 2, false],
  ["catalogue", "geology-sources", 2, false],
  ["eew", "geology-categories", 2, false],
  ["world", "geology-categories", 2, false],
  ["ground-motion", "geology-categories", 2, false],
  ["realtime", "geology-modes", 2, true],
];

export const GEOLOGICAL_GUIDE_STEPS: readonly GeologicalGuideStep[] = STEP_VIEWS.map(([view, target, detailCount, tip], index) => {
  const n = index + 1;
  return {
    view,
    target,
    placement: target === "geology-map" ? "inside" : "right",
    eyebrow: `geology.guide.${n}.eyebrow` as TextKey,
    title: `geology.guide.${n}.title` as TextKey,
    description: `geology.guide.${n}.description` as TextKey,
    details: Array.from({ length: detailCount }, (_, at) => `geology.guide.${n}.detail${at + 1}` as TextKey),
    ...(tip ? { tip: `geology.guide.${n}.tip` as TextKey } : {}),
  };
});

export function geologicalGuideCompleted(): boolean {
  try {
    return localStorage.getItem(LOCAL_STORAGE.geologicalGuideCompleted) === "1";
  } catch {
    return false;
  }
}

// A storage failure is ignored: the tutorial may then show again.
export function markGeologicalGuideCompleted(): void {
  try {
    localStorage.setItem(LOCAL_STORAGE.geologicalGuideCompleted, "1");
  } catch {
    // Nothing to do.
  }
}
