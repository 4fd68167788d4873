// The records of the self-sensing report books: one numbered report per
// shown revision of an automatic-hypocentre event.
import type { HypEvent } from "@/seismic/hypocentre/records";

export type ReportCue = "hyp-new" | "eew-new" | "eew-update" | "eew-final" | "eew-cancel";

// Most urgent first: when several reports are announced at once only the
// first of these plays.
export const CUE_PRIORITY: readonly ReportCue[] = ["eew-cancel", "eew-new", "hyp-new", "eew-final", "eew-update"];

// The cues that sound in self-sensing without the force-all-cues flag: first
// reports and final reports.
export const SOUNDING_CUES: ReadonlySet<ReportCue> = new Set(["hyp-new", "eew-new", "eew-final"]);

export interface HypSelection {
  // The previous report's time.
  windowStartedAt: number;
  // When the best candidate of the window was chosen.
  selectedAt: number;
  candidateCount: number;
}

export interface HypReport {
  // A copy of the engine event, possibly a better solution from the window.
  event: HypEvent;
  hypSelection?: HypSelection;
  reportNumber: number;
  reportedAt: number;
  cue: ReportCue;
  // Visible until then when set.
  localDisplayUntil?: number;
}


export const REPORT_KEEP_MS = 3_600_000;
export const MERGED_MARK_KEEP_MS = 3_600_000;
