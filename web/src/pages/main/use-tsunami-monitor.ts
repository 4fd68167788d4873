// The page's one live tsunami monitor, shared by its subscribers: the first
// subscriber starts it, the last one to leave stops it. While it runs, the
// DMDATA store's tsunami telegrams are fed to it, the sidebar's ocean dot
// follows its grade and the live read-out hears its states.

import { watch } from "vue";
import { dmdataEarthquakeReportsConnected, useDmdata } from "@/dmdata/dmdata-store";
import { feedTsunamiState } from "@/tsunami/readouts/readouts";
import type { TsunamiMonitorState } from "@/tsunami/readouts/tsunami-live-readout";
import { useAttentionStore } from "@/stores/attention";
import { isExpired } from "../../tsunami/bulletin-order";
import { emptyMonitorState, startTsunamiMonitor, type MonitorOptions, type TsunamiMonitor } from "../../tsunami/tsunami-monitor";
import { gradeRank, type MonitorState, type TsunamiGrade } from "../../tsunami/tsunami-types";

type MonitorListener = (state: MonitorState) => void;

// The highest grade of the shown bulletin while it is in force.
function activeTsunamiGrade(state: MonitorState, now: number = Date.now()): TsunamiGrade | null {
  const bulletin = state.bulletin;
  if (!bulletin || state.relayUnconfirmed || bulletin.withdrawn || bulletin.cancelled || bulletin.noTsunami) return null;
  if (isExpired(bulletin, now) || bulletin.areas.length === 0) return null;
  let best: TsunamiGrade = bulletin.areas[0]!.grade;
  for (const area of bulletin.areas) if (gradeRank(area.grade) > gradeRank(best)) best = area.grade;
  return best;
}

const listeners = new Set<MonitorListener>();
let current: MonitorState = emptyMonitorState();
let running: { monitor: TsunamiMonitor; stop: () => void } | null = null;
// Tests replace the feeds.
let feedOverrides: Partial<MonitorOptions> = {};

export function setTsunamiMonitorFeeds(overrides: Partial<MonitorOptions>): void {
  feedOverrides = overrides;
}

function publish(state: MonitorState): void {
  current = state;
  try {
    useAttentionStore().tsunamiGrade = activeTsunamiGrade(state);
  } catch {
    // No store outside a page with Pinia (tests of the monitor alone).
  }
  // The read-out words an "Unknown" grade of the relay or sandbox as plain tsunami information.
  feedTsunamiState(state as unknown as TsunamiMonitorState);
  for (const listener of [...listeners]) listener(state);
}

function start(): void {
  const monitor = startTsunamiMonitor({
    sandbox: false,
    dmdataConnected: dmdataEarthquakeReportsConnected.value,
    onState: publish,
    ...feedOverrides,
  });
  const dmdata = useDmdata((report, live) => {
    if (report.tsunami) monitor.ingest(report.tsunami, live);
    if (report.tsunamiDetails) monitor.ingestDetails(report.tsunamiDetails);
  });
  const unwatch = watch(dmdataEarthquakeReportsConnected, (connected) => monitor.setDmdataConnected(connected));
  running = {
    monitor,
    stop: () => {
      unwatch();
      dmdata.dispose();
      monitor.dispose();
    },
  };
}

export function useTsunamiMonitor(listener: MonitorListener): { refresh: () => Promise<void>; dispose: () => void } {
  listeners.add(listener);
  if (!running) start();
  listener(current);
  let disposed = false;
  return {
    refresh: () => running?.monitor.refresh() ?? Promise.resolve(),
    dispose: () => {
      if (disposed) return;
      disposed = true;
      listeners.delete(listener);
      if (listeners.size > 0 || !running) return;
      running.stop();
      running = null;
      current = emptyMonitorState();
      try {
        useAttentionStore().tsunamiGrade = null;
      } catch {
        // As above.
      }
    },
  };
}

// The ocean page's sandbox monitor: the P2P sandbox feed alone, apart from the
// live monitor (no DMDATA, no sidebar dot, no read-out). The caller disposes it.
export function startSandboxTsunamiMonitor(onState: MonitorListener): TsunamiMonitor {
  return startTsunamiMonitor({ ...feedOverrides, sandbox: true, dmdataConnected: false, onState });
}

// The main window's own subscription: keeps the monitor (and so the ocean dot
// and the read-out) running for the window's life.
export function startTsunamiWatch(): () => void {
  return useTsunamiMonitor(() => {}).dispose;
}
