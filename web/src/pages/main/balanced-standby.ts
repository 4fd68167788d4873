// Balanced-memory standby: once the main page has been hidden for two
// minutes, the back end is asked to park it on the standby page (desktop
// only). Showing the page cancels the wait; a view that must stay loaded while
// an EEW band that opens the window is active restarts it.

import { isDesktopApp } from "@/platform/bridge";
import { requestBalancedMemoryStandby } from "@/platform/native";
import { createTimer } from "@/platform/timers";

const BALANCED_STANDBY_DELAY_MS = 120_000;

const keepLoadedViews = new Set<() => boolean>();

// A view that asks to stay loaded while it answers true.
export function registerKeepLoaded(asks: () => boolean): () => void {
  keepLoadedViews.add(asks);
  return () => keepLoadedViews.delete(asks);
}

interface BalancedStandbyOptions {
  // Whether an EEW notification band that opens the window is active.
  windowOpeningAlertActive?: () => boolean;
}

export function installBalancedStandby(options: BalancedStandbyOptions = {}): () => void {
  const timer = createTimer();

  const cancel = () => {
    timer.cancel();
  };
  const mustStay = () =>
    (options.windowOpeningAlertActive?.() ?? false) && [...keepLoadedViews].some((asks) => asks());
  const arm = () => {
    cancel();
    timer.start(BALANCED_STANDBY_DELAY_MS, () => {
      if (mustStay()) {
        arm();
        return;
      }
      requestBalancedMemoryStandby().catch((reason: unknown) => console.warn("Balanced memory standby refused", reason));
    });
  };
  const onVisibility = () => {
    if (!isDesktopApp()) return;
    if (document.visibilityState === "hidden") {
      if (!timer.pending) arm();
    } else {
      cancel();
    }
  };

  document.addEventListener("visibilitychange", onVisibility);
  onVisibility();
  return () => {
    document.removeEventListener("visibilitychange", onVisibility);
    cancel();
  };
}
