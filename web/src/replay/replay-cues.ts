// Which warning cue a replay plays as its clock moves on.
//
// Contract: the warnings are taken in time order. Advancing to t compares
// each warning up to t with the previous warning of its event (source id and
// source event id) by the live feed's cue rules. Among the transitions of one
// advance the first cue wins, but "eew-alert" always wins. The cue is answered
// only when advancing with sound; `seek` replays the transitions up to t
// silently, so a jump never sounds.

import { selectEewCue, type EewChangeCue } from "@/eew/eew-rules";
import type { WarningRevision } from "@/eew/warning-types";
import type { ReplayFrame } from "./qwr-replay";

interface TimedWarning {
  at: number;
  warning: WarningRevision;
}

const eventOf = (warning: WarningRevision) => `${String(warning.source?.id ?? "")}:${String(warning.sourceEventId ?? "")}`;

export class ReplayCues {
  private readonly warnings: TimedWarning[];
  private next = 0;
  private readonly previous = new Map<string, WarningRevision>();

  constructor(frames: readonly ReplayFrame[]) {
    this.warnings = frames
      .filter((frame): frame is Extract<ReplayFrame, { kind: "warning" }> => frame.kind === "warning")
      .map((frame) => ({ at: frame.at, warning: frame.warning as unknown as WarningRevision }))
      .sort((a, b) => a.at - b.at);
  }

  // The cue to play for the transitions up to t, or null.
  advance(t: number, withSound: boolean): EewChangeCue | null {
    let chosen: EewChangeCue | null = null;
    while (this.next < this.warnings.length && this.warnings[this.next]!.at <= t) {
      const { warning } = this.warnings[this.next++]!;
      const key = eventOf(warning);
      const cue = selectEewCue(this.previous.get(key) ?? null, warning);
      this.previous.set(key, warning);
      if (cue && (chosen === null || cue === "eew-alert")) chosen = cue;
    }
    return withSound ? chosen : null;
  }

  seek(t: number): void {
    this.next = 0;
    this.previous.clear();
    this.advance(t, false);
  }
}
