import { beforeAll, describe, expect, it } from "vitest";
import { loadTravelTimeTables } from "../estimate/travel-time-loader";
import { createMotionEngine } from "./motion-engine";
import { REACTION_SCENES, replayScene } from "./testing/reaction-scenes";

// The travel-time chunk is large; a loaded machine parses it slowly.
const TABLE_LOAD_TIMEOUT_MS = 60_000;

beforeAll(async () => {
  expect(await loadTravelTimeTables()).toBe(true);
}, TABLE_LOAD_TIMEOUT_MS);

// Each recorded scene with the number of stations an active EEW covers at its
// end, and the frames (seconds from its start) at which its events change:
// "<id> <stations> st, peak <highest reacting level>, first <earliest onset s>".
const EXPECTED: Array<[string, number, string[]]> = [
  ["quiet", 0, []],
  ["lone spike", 0, []],
  [
    "local shake",
    0,
    [
      "17 event-1:weak:0 2 st, peak 0.83, first 17",
      "18 event-1:detected:0 2 st, peak 2.16, first 17",
      "19 event-1:detected:0 6 st, peak 3.16, first 17",
      "20 event-1:detected:0 8 st, peak 3.5, first 17",
      "21 event-1:detected:0 13 st, peak 3.5, first 17",
      "22 event-1:detected:0 16 st, peak 3.5, first 17",
      "23 event-1:detected:0 23 st, peak 3.5, first 17",
      "24 event-1:detected:0 26 st, peak 3.5, first 17",
      "25 event-1:detected:0 30 st, peak 3.5, first 17",
      "31 event-1:detected:0 30 st, peak 3.16, first 17",
      "34 event-1:detected:0 30 st, peak 2.83, first 17",
      "37 event-1:detected:0 30 st, peak 2.5, first 17",
      "39 event-1:detected:0 30 st, peak 0.83, first 17",
      "40 event-1:detected:0 30 st, peak 0.5, first 17",
      "43 event-1:detected:0 30 st, peak 0.16, first 17",
      "45 event-1:detected:0 30 st, peak -0.17, first 17",
      "47 event-1:detected:0 30 st, peak -0.5, first 17",
    ],
  ],
  [
    "strong shake",
    0,
    [
      "12 event-1:weak:0 2 st, peak 1.83, first 12",
      "13 event-1:detected:0 2 st, peak 3.5, first 12",
      "14 event-1:detected:0 6 st, peak 5, first 12",
      "15 event-1:strong:0 7 st, peak 5.25, first 12",
      "16 event-1:strong:0 9 st, peak 5.25, first 12",
      "17 event-1:strong:0 13 st, peak 5.25, first 12",
      "18 event-1:strong:0 17 st, peak 5.25, first 12",
      "19 event-1:strong:0 18 st, peak 5.25, first 12",
      "20 event-1:strong:0 20 st, peak 5.25, first 12",
      "21 event-1:strong:0 22 st, peak 5.25, first 12",
      "22 event-1:strong:0 23 st, peak 5.25, first 12",
      "23 event-1:strong:0 25 st, peak 5.25, first 12",
      "24 event-1:strong:0 28 st, peak 5.25, first 12",
      "25 event-1:strong:0 30 st, peak 5.25, first 12",
      "26 event-1:strong:0 30 st, peak 5, first 12",
      "28 event-1:strong:0 30 st, peak 4.75, first 12",
      "29 event-1:strong:0 30 st, peak 4.5, first 12",
      "31 event-1:strong:0 30 st, peak 4.16, first 12",
      "33 event-1:strong:0 30 st, peak 3.83, first 12",
      "35 event-1:strong:0 30 st, peak 3.5, first 12",
      "38 event-1:strong:0 30 st, peak 3.16, first 12",
      "39 event-1:strong:0 30 st, peak 1.5, first 12",
      "41 event-1:strong:0 30 st, peak 1.16, first 12",
      "43 event-1:strong:0 30 st, peak 0.83, first 12",
      "45 event-1:strong:0 30 st, peak 0.5, first 12",
      "48 event-1:strong:0 30 st, peak 0.16, first 12",
    ],
  ],
  [
    "two regions",
    0,
    [
      "12 event-1:weak:0 2 st, peak 0.5, first 12",
      "13 event-1:weak:0 2 st, peak 1.5, first 12",
      "14 event-1:detected:0 6 st, peak 2.83, first 12",
      "15 event-1:detected:0 8 st, peak 2.83, first 12",
      "16 event-1:detected:0 13 st, peak 2.83, first 12",
      "17 event-1:detected:0 16 st, peak 2.83, first 12",
      "18 event-1:detected:0 23 st, peak 2.83, first 12",
      "19 event-1:detected:0 26 st, peak 2.83, first 12",
      "20 event-1:detected:0 30 st, peak 2.83, first 12",
      "25 event-1:detected:0 30 st, peak 2.83, first 12 | event-2:weak:0 2 st, peak 0.83, first 24",
      "26 event-1:detected:0 30 st, peak 2.5, first 12 | event-2:detected:0 6 st, peak 1.83, first 24",
      "27 event-1:detected:0 30 st, peak 2.5, first 12 | event-2:detected:0 8 st, peak 1.83, first 24",
      "28 event-1:detected:0 30 st, peak 2.5, first 12 | event-2:detected:0 14 st, peak 1.83, first 24",
      "29 event-1:detected:0 30 st, peak 2.5, first 12 | event-2:detected:0 16 st, peak 1.83, first 24",
      "30 event-1:detected:0 30 st, peak 2.16, first 12 | event-2:detected:0 20 st, peak 1.83, first 24",
      "32 event-1:detected:0 30 st, peak 1.83, first 12 | event-2:detected:0 20 st, peak 1.83, first 24",
      "34 event-1:detected:0 30 st, peak 0.16, first 12 | event-2:detected:0 20 st, peak 1.83, first 24",
      "36 event-1:detected:0 30 st, peak -0.17, first 12 | event-2:detected:0 20 st, peak 1.83, first 24",
      "38 event-1:detected:0 30 st, peak -0.5, first 12 | event-2:detected:0 20 st, peak 1.83, first 24",
      "40 event-1:detected:0 30 st, peak -0.84, first 12 | event-2:detected:0 20 st, peak 1.5, first 24",
      "43 event-1:detected:0 30 st, peak -1.17, first 12 | event-2:detected:0 20 st, peak 1.5, first 24",
      "44 event-1:detected:0 30 st, peak -1.17, first 12 | event-2:detected:0 20 st, peak -0.5, first 24",
      "47 event-1:detected:0 30 st, peak -1.17, first 12 | event-2:detected:0 20 st, peak -0.84, first 24",
      "49 event-1:detected:0 30 st, peak -1.17, first 12 | event-2:detected:0 20 st, peak -1.17, first 24",
    ],
  ],
  ["under a warning", 30, []],
];

describe("recorded reaction scenes", () => {
  it("has a transcript for every recorded scene", () => {
    expect(REACTION_SCENES.map((scene) => scene.name).join("|")).toBe(EXPECTED.map(([name]) => name).join("|"));
  });

  it.each(EXPECTED)("replays %s to the same events", (name, covered, transcript) => {
    const scene = REACTION_SCENES.find((s) => s.name === name)!;
    const engine = createMotionEngine();
    expect(replayScene(engine, scene).join("\n")).toBe(transcript.join("\n"));
    expect(engine.coveredStations().size).toBe(covered);
  });

  // After a reset the same frames give the same events; their numbers go on
  // from the last one given, so a card never takes a forgotten event's number.
  it("replays a scene the same way after a reset, numbering on", () => {
    const scene = REACTION_SCENES.find((s) => s.name === "two regions")!;
    const engine = createMotionEngine();
    const first = replayScene(engine, scene).join("\n");
    engine.reset();
    const renumbered = first.replace(/event-(\d+)/g, (_, n: string) => `event-${Number(n) + 2}`);
    expect(replayScene(engine, scene).join("\n")).toBe(renumbered);
  });
  // With smart selection on, events wait for the selector to confirm the
  // onsets (two frames later here) but keep the same first onset, and no
  // station of a shared shake is quarantined.
  it.each([
    ["quiet", ""],
    ["lone spike", ""],
    ["local shake", "19 event-1:detected:0 2 st, peak 3.16, first 17"],
    ["strong shake", "14 event-1:detected:0 3 st, peak 5, first 12"],
    ["two regions", "14 event-1:detected:0 2 st, peak 2.83, first 12"],
    ["under a warning", ""],
  ])("replays %s with smart selection on", (name, first) => {
    const scene = REACTION_SCENES.find((s) => s.name === name)!;
    const engine = createMotionEngine();
    expect(replayScene(engine, scene, true)[0] ?? "").toBe(first);
    expect(engine.quarantinedStations().size).toBe(0);
  });
});
