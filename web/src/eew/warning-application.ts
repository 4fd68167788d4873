// What a new EEW section does to the page: it may hold the previous warning
// up while its shaking can still arrive, it may play a cue, and news raises
// the earthquake mark and brings the window forward.

import { eewDisplayUntil, eewEstimateEvent, type EewDisplayContext } from "./eew-display";
import { eewAttentionFor, isCancelRecord, isEewNews, selectEewCue, type EewChangeCue, type EewAttention } from "./eew-rules";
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

// How long a record may be held after its feed drops it: a cancel keeps its
// own short window; any other record only the local display window of its
// estimate event, so one without a place or magnitude is never held.
function holdUntil(record: WarningRevision, context: EewDisplayContext): number | null {
  if (isCancelRecord(record)) return eewDisplayUntil(record, context);
  return eewEstimateEvent(record, context)?.localDisplayUntil ?? null;
}

// The section to store: a section without a record keeps the previous one,
// marked stale, while that one's hold window has not passed.
function sectionToStore(previous: WarningRevision | null, section: WarningSection, effects: WarningEffects): WarningSection {
  if (section.data || !previous) return section;
  const until = holdUntil(previous, effects.displayContext());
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
