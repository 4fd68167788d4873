// The station-reaction test the settings start: one simulation at a time, of
// a level, from a start time; the earthquake page's map plays it while it
// runs. In the settings window the request goes to the main window (relay
// method "station-reaction-test"), which starts it there and shows the page,
// so the button reports only a start that happened.
import { shallowRef } from "vue";
import { networkNow } from "@/platform/network-clock";
import type { ReactionLevel } from "./reaction-levels";
import { SIMULATION_LENGTH_MS } from "./reaction-simulation";

export const REACTION_TEST_METHOD = "station-reaction-test";
export const REACTION_TEST_PATH = "/disasters/earthquake";
export const REACTION_LEVELS: readonly ReactionLevel[] = ["weak", "detected", "strong"];
const INVALID_REACTION_LEVEL = "无效的震动反应等级。";

export interface ReactionTestRun {
  level: ReactionLevel;
  startedAt: number;
  // Tells one run from the next of the same level.
  serial: number;
}

export const reactionTestRun = shallowRef<ReactionTestRun | null>(null);
let serial = 0;

function isReactionLevel(value: unknown): value is ReactionLevel {
  return (REACTION_LEVELS as readonly unknown[]).includes(value);
}

// Stops a running test and starts one of this level.
// Times are on the page clock, the one the earthquake page plays the test by.
export function startReactionTest(level: ReactionLevel, now = networkNow()): ReactionTestRun {
  const run = { level, startedAt: now, serial: ++serial };
  reactionTestRun.value = run;
  return run;
}

export function stopReactionTest(): void {
  reactionTestRun.value = null;
}

// The running test, or null once it has played out.
export function activeReactionTest(now = networkNow()): ReactionTestRun | null {
  const run = reactionTestRun.value;
  return run && now - run.startedAt <= SIMULATION_LENGTH_MS ? run : null;
}

type Register = (method: string, handler: (value: unknown) => unknown) => () => void;

// The main window's side: start the test and go to the earthquake page.
export function installReactionTestRelay(register: Register, show: (path: string) => Promise<void>): () => void {
  return register(REACTION_TEST_METHOD, async (value) => {
    if (!isReactionLevel(value)) throw new Error(INVALID_REACTION_LEVEL);
    startReactionTest(value);
    await show(REACTION_TEST_PATH);
    return null;
  });
}
