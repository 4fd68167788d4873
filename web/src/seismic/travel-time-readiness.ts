// The travel-time tables' arrival as a reactive flag, for views and stores
// whose estimates must be computed again once the tables are in, and their
// preload at idle after a page starts, so that the first warning already gets
// its arrival times.
import { readonly, ref } from "vue";
import { loadTravelTimeTables, onTravelTimeTablesLoaded, travelTimeTablesLoaded } from "./estimate/travel-time-loader";
import { delay } from "@/platform/timers";

const ready = ref(travelTimeTablesLoaded());
onTravelTimeTablesLoaded(() => {
  ready.value = true;
  // Where the first warning's time would otherwise go: visible in the page's performance timeline.
  if (typeof performance !== "undefined" && typeof performance.mark === "function") {
    performance.mark("eew-warm:travel-time-ready");
  }
});

// True once the tables are in place; read it inside a computed to recompute then.
export const travelTimeTablesReady = readonly(ready);

type IdleScheduler = (work: () => void) => void;

// Runs `work` once the page is idle (at most 5 s later).
export const whenIdle: IdleScheduler = (work) => {
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => work(), { timeout: 5_000 });
  else void delay(1_000).then(work);
};

// Starts loading the tables once the page is idle (at most 5 s after the call).
export function preloadTravelTimeTablesWhenIdle(schedule: IdleScheduler = whenIdle): void {
  if (travelTimeTablesLoaded()) return;
  schedule(() => void loadTravelTimeTables());
}
