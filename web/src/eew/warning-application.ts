// What a new EEW section does to the page: it may hold the previous warning
// up while its shaking can still arrive, it may play a cue, and news raises
// the earthquake mark and brings the window forward.

import { eewDisplayUntil, type EewDisplayContext } from "./eew-display";
import { eewAttentionFor, isEewNews, selectEewCue, type EewChangeCue, type EewAttention } from "./eew-rules";
import type { WarningRevision, WarningSection } from "./warning-types";

export interface WarningEffects {
  // The corrected clock (Unix ms).
  now(): number;
  displayContext(): EewDisplayContext;
  replayRunning(): boolean;
  playCue(cue: EewChangeCue): void;
  raiseAttention(attention: EewAttention): void;
  revealWindow(): void;
}

// The section to store: a section without a record keeps the previous one,
// marked stale, while that one's display window has not passed.
export function sectionToStore(previous: WarningRevision | null, section: WarningSection, effects: WarningEffects): WarningSection {
  if (section.data || !previous) return section;
  const until = eewDisplayUntil(previous, effects.displayContext());
  if (until === null || !(effects.now() < until)) return section;
  return { ...section, data: previous, status: "stale", freshness: "stale" };
}

// Stores the section through `store` and runs its effects; answers the stored section.
export function applyWarningSection(
  previous: WarningRevision | null,
  section: WarningSection,
  store: (section: WarningSection) => void,
  effects: WarningEffects,
): WarningSection {
  const stored = sectionToStore(previous, section, effects);
  store(stored);
  const next = section.data;
  const cue = selectEewCue(previous, next);
  if (cue && !effects.replayRunning()) effects.playCue(cue);
  if (next && isEewNews(previous, next)) {
    effects.raiseAttention(eewAttentionFor(next));
    effects.revealWindow();
  }
  return stored;
}
