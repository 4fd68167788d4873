// The ticking clock of a component: created with it, stopped when it unmounts.
// See platform/ticking-clock.ts for the ticks.
import { onScopeDispose, type Ref } from "vue";
import { createTickingClock, type ClockStep } from "@/platform/ticking-clock";

export function useTickingClock(step: ClockStep = "second"): Readonly<Ref<number>> {
  const clock = createTickingClock(step);
  onScopeDispose(clock.stop);
  return clock.now;
}
