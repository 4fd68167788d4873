import { describe, expect, it } from "vitest";
import type { ReplayFrame } from "./qwr-replay";
import { ReplayCues } from "./replay-cues";

const T0 = Date.UTC(2026, 11, 15, 8, 0, 0);

const frame = (at: number, values: Record<string, unknown>): ReplayFrame => ({
  kind: "warning",
  at: T0 + at,
  warning: { source: { id: "wolfx-eew" }, rawSourceLabel: "JMA", sourceEventId: "E1", revision: 1, messageType: "new", isTest: false, isFinal: false, severity: "moderate", ...values },
});

describe("replay cues", () => {
  it("the first cue of an advance wins, an alert always wins, and nothing plays without sound", () => {
    const frames = [
      frame(1_000, {}),
      frame(2_000, { sourceEventId: "E2" }),
      frame(3_000, { revision: 2, messageType: "update" }),
      frame(4_000, { revision: 3, messageType: "update", severity: "severe" }),
      frame(5_000, { revision: 4, messageType: "update", severity: "severe", isFinal: true }),
    ];
    const cues = new ReplayCues(frames);
    expect(cues.advance(T0 + 2_000, true)).toBe("eew-new");
    expect(cues.advance(T0 + 4_000, true)).toBe("eew-alert");
    expect(cues.advance(T0 + 5_000, false)).toBeNull();
    expect(cues.advance(T0 + 9_000, true)).toBeNull();
  });

  it("a seek replays the transitions silently: the next report is an update, not a new event", () => {
    const cues = new ReplayCues([frame(1_000, {}), frame(3_000, { revision: 2, messageType: "update" }), frame(6_000, { messageType: "cancel", revision: 3 })]);
    cues.seek(T0 + 2_000);
    expect(cues.advance(T0 + 3_000, true)).toBe("eew-update");
    cues.seek(T0 + 500);
    expect(cues.advance(T0 + 1_000, true)).toBe("eew-new");
    expect(cues.advance(T0 + 6_000, true)).toBe("eew-update");
  });
});
