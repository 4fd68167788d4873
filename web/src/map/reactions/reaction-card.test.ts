import { describe, expect, it } from "vitest";
import type { ReactionEvent } from "./reaction-bands";
import { reactionCardModel } from "./reaction-card";

type Sample = { id: string; label?: string; region?: string; intensity: number; reactionIntensity?: number; pgaGal?: number };
const event = (n: number, level: ReactionEvent["level"], samples: Sample[]): ReactionEvent =>
  ({ id: `event-${n}:${level}:0`, level, samples: samples.map((s) => ({ longitude: 135, latitude: 35, observedAt: 0, ...s })) }) as ReactionEvent;

describe("the station reaction card", () => {
  it("is empty without events", () => {
    expect(reactionCardModel([], "intensity")).toBeNull();
  });

  it.each([
    [
      "the strongest level titles it; regions by mean intensity, strongest first",
      [
        event(1, "weak", [{ id: "a", region: "奈良県", intensity: 1.0 }, { id: "b", region: "大阪府", intensity: 2.0, reactionIntensity: 3.0 }]),
        event(2, "strong", [{ id: "c", region: "奈良県", intensity: 6.0 }, { id: "d", region: "京都府", intensity: 2.0 }]),
      ],
      "intensity",
      "strong|检测到强烈震动|#ff514d|奈良県,大阪府,京都府|",
    ],
    ["equal means are ordered by name in Chinese collation", [event(1, "detected", [{ id: "a", region: "兵库县", intensity: 2 }, { id: "b", region: "大阪府", intensity: 2 }])], "intensity", "detected|检测到震动|#ffd84a|兵库县,大阪府|"],
    ["PGA mode ranks by acceleration", [event(1, "weak", [{ id: "a", region: "甲", intensity: 3, pgaGal: 5 }, { id: "b", region: "乙", intensity: 1, pgaGal: 40 }])], "pga", "weak|微弱震动反应|#35df72|乙,甲|"],
    ["labels stand in when no station has a region", [event(1, "weak", [{ id: "a", label: "N.OSKH02", intensity: 0.2 }, { id: "b", label: "N.NARH01", intensity: 0.9 }])], "intensity", "weak|微弱震动反应|#35df72|N.NARH01,N.OSKH02|"],
    [
      "without names it counts events and stations (a station in two events once)",
      [event(1, "weak", [{ id: "a", intensity: 0 }, { id: "b", intensity: 0 }]), event(2, "weak", [{ id: "b", intensity: 0 }, { id: "c", intensity: 0 }])],
      "intensity",
      "weak|微弱震动反应|#35df72||2 处、3 个观测台站",
    ],
  ] as const)("%s", (_name, events, mode, expected) => {
    const model = reactionCardModel(events, mode)!;
    expect([model.level, model.title, model.colour, model.places.join(), model.summary ?? ""].join("|")).toBe(expected);
  });
});
