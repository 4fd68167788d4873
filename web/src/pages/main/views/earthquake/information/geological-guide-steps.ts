// The earthquake page's tutorial: sixteen steps over both modes, each naming
// the view it needs and the element it highlights.

import type { GuidePlacement } from "@/setup/guide-layout";
import type { TextKey } from "@/i18n/text-tables";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";

export type GuideView = "realtime" | "catalogue" | "eew" | "world" | "ground-motion";

interface GeologicalGuideStep {
  view: GuideView;
  target: string;
  placement: GuidePlacement;
  eyebrow: TextKey;
  title: TextKey;
  description: TextKey;
  details: TextKey[];
  tip?: TextKey;
}

type StepNumber = 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12 | 13 | 14 | 15 | 16;

// Every step has two details; `more` names a third detail and a tip where a step has them.
function step(n: StepNumber, view: GuideView, target: string, more: { detail3?: TextKey; tip?: TextKey } = {}): GeologicalGuideStep {
  return {
    view,
    target,
    placement: target === "geology-map" ? "inside" : "right",
    eyebrow: `geology.guide.${n}.eyebrow`,
    title: `geology.guide.${n}.title`,
    description: `geology.guide.${n}.description`,
    details: [`geology.guide.${n}.detail1`, `geology.guide.${n}.detail2`, ...(more.detail3 ? [more.detail3] : [])],
    ...(more.tip ? { tip: more.tip } : {}),
  };
}

export const GEOLOGICAL_GUIDE_STEPS: readonly GeologicalGuideStep[] = [
  step(1, "realtime", "geology-modes", { tip: "geology.guide.1.tip" }),
  step(2, "realtime", "geology-catalogue", { detail3: "geology.guide.2.detail3", tip: "geology.guide.2.tip" }),
  step(3, "realtime", "geology-map", { detail3: "geology.guide.3.detail3" }),
  step(4, "realtime", "geology-controls"),
  step(5, "realtime", "geology-map", { tip: "geology.guide.5.tip" }),
  step(6, "realtime", "geology-map"),
  step(7, "realtime", "geology-map"),
  step(8, "realtime", "geology-time", { detail3: "geology.guide.8.detail3" }),
  step(9, "realtime", "geology-map", { detail3: "geology.guide.9.detail3" }),
  step(10, "catalogue", "geology-search", { detail3: "geology.guide.10.detail3" }),
  step(11, "catalogue", "geology-events"),
  step(12, "catalogue", "geology-sources"),
  step(13, "eew", "geology-categories"),
  step(14, "world", "geology-categories"),
  step(15, "ground-motion", "geology-categories"),
  step(16, "realtime", "geology-modes", { tip: "geology.guide.16.tip" }),
];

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
