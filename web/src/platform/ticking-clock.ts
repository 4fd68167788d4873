// A reactive clock over the page's corrected clock (`networkNow`), for views
// and stores whose output depends on the time: display windows, countdowns,
// "minutes ago" texts.
//
// Contract:
// - `createTickingClock(step)` answers {now, stop}: `now` is a ref holding the
//   corrected time in Unix ms, set at creation and again just after every
//   boundary of `step` ("quarterSecond": each quarter of a second, "second":
//   each whole second, "minute": each whole minute), so a countdown changes on
//   the second and a minute text on the minute. `stop` ends the ticks; nothing else holds the clock.
// - Ticks follow `networkNow`, so a clock correction shows at the next tick.
// - Single page thread; timers only (no animation frames), so it keeps ticking
//   in a hidden window, where a display window must still end on time.
import { ref, type Ref } from "vue";
import { networkNow } from "./network-clock";

export type ClockStep = "quarterSecond" | "second" | "minute";

const STEP_MS: Readonly<Record<ClockStep, number>> = { quarterSecond: 250, second: 1_000, minute: 60_000 };

interface TickingClock {
  now: Ref<number>;
  stop(): void;
}

export function createTickingClock(step: ClockStep = "second", read: () => number = networkNow): TickingClock {
  const now = ref(read());
  const stepMs = STEP_MS[step];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const schedule = () => {
    // A few ms past the boundary, so the tick reads the new second.
    const delay = stepMs - (((read() % stepMs) + stepMs) % stepMs) + 5;
    timer = setTimeout(() => {
      if (stopped) return;
      now.value = read();
      schedule();
    }, delay);
  };
  schedule();
  return {
    now,
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
