import { describe, expect, it } from "vitest";
import niedStationData from "../../../data/nied-stations.json";
import { normalizeStationReactionAlerts } from "../../preferences/station-reaction-alerts";
import { loadNiedStationList } from "../station-lists";
import type { BandResult, ReactionEvent } from "./reaction-bands";
import { createReactionTestPlayer } from "./reaction-test-player";
import type { ReactionTestRun } from "./reaction-test-run";

const STATIONS = loadNiedStationList(niedStationData).features;
const START = Date.parse("2026-12-15T03:00:00Z");

function recordingPlayer(alerts: unknown = undefined) {
  const cues: string[] = [];
  let clears = 0;
  const player = createReactionTestPlayer({
    stations: STATIONS,
    alerts: () => normalizeStationReactionAlerts(alerts),
    location: () => null,
    sounds: {
      update: (result: BandResult, _events: readonly ReactionEvent[]) => {
        if (result.cue) cues.push(result.cue);
      },
      clear: () => (clears += 1),
    },
  });
  return { player, cues, clears: () => clears };
}

// The shown events' level and station count at each whole second of a run.
function play(player: ReturnType<typeof recordingPlayer>["player"], run: ReactionTestRun, seconds: readonly number[]): string[] {
  return seconds.map((second) => {
    const events = player.step(run, run.startedAt + second * 1000);
    return events.map((event) => `${event.level}/${event.samples.length}`).join(",");
  });
}

const EVERY_SECOND = Array.from({ length: 32 }, (_, second) => second);

describe("the reaction test player", () => {
  it.each([
    ["weak", "weak", "shindo0"],
    ["detected", "detected", "shindo1"],
    ["strong", "strong", "shindo2"],
  ] as const)("a %s run shows %s events from 8 s to the end and fires %s once", (level, shown, cue) => {
    const { player, cues } = recordingPlayer();
    const shownAt = play(player, { level, startedAt: START, serial: 1 }, EVERY_SECOND);
    expect(shownAt.slice(0, 8).every((text) => text === "")).toBe(true);
    expect(shownAt.slice(8, 12)).toEqual([`${shown}/4`, `${shown}/8`, `${shown}/12`, `${shown}/16`]);
    expect(shownAt[29]).toBe(`${shown}/16`);
    expect(shownAt.slice(30)).toEqual(["", ""]);
    expect(cues).toEqual([cue]);
  });

  it("starts each new run from quiet engines, so its alert fires again", () => {
    const { player, cues, clears } = recordingPlayer();
    play(player, { level: "strong", startedAt: START, serial: 1 }, [8, 9, 10, 11, 12]);
    // The next run begins while the first still shakes.
    const second: ReactionTestRun = { level: "weak", startedAt: START + 13_000, serial: 2 };
    expect(player.step(second, second.startedAt + 1_000)).toEqual([]);
    expect(play(player, second, [8, 9])).toEqual(["weak/4", "weak/8"]);
    expect(cues).toEqual(["shindo2", "shindo0"]);
    expect(clears()).toBe(2);
  });

  it("follows the user's band thresholds", () => {
    // With the intensity bands at 0, 3 and 6 a strong simulation (peaks 5.3 … 4.94) is a moderate reaction.
    const stored = { bands: { shindo0: { threshold: 0 }, shindo1: { threshold: 3 }, shindo2: { threshold: 6 } } };
    const { player, cues } = recordingPlayer(stored);
    const shown = play(player, { level: "strong", startedAt: START, serial: 1 }, EVERY_SECOND).filter((text) => text !== "");
    expect(new Set(shown.map((text) => text.split("/")[0]))).toEqual(new Set(["detected"]));
    expect(shown.at(-1)).toBe("detected/16");
    expect(cues).toEqual(["shindo1"]);
  });

  it("says whether a run still plays", () => {
    const { player } = recordingPlayer();
    const run: ReactionTestRun = { level: "weak", startedAt: START, serial: 1 };
    expect([START - 1, START, START + 29_999, START + 30_000].map((at) => player.playing(run, at))).toEqual([false, true, true, false]);
  });
});
