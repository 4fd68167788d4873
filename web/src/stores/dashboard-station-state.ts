// The station part's state: what the pages show (refs, mirrored to the
// settings window by the relay) and what it keeps to itself (the reading
// history, the command counter and queue, the timers, pollers and leases), in
// one record its operations share.

import { ref, type Ref } from "vue";
import type { DiscoveredStation, StationMetadataSummary, StationStatus } from "@/platform/contracts";
import { createLeases } from "@/platform/leases";
import { createPoller, type Poller } from "@/platform/poller";
import { createSerialQueue } from "@/platform/serial-queue";
import { createTimer, type Timer } from "@/platform/timers";
import { StationPgaHistory } from "./station-pga-history";

export interface SeedLinkSource {
  host: string;
  port: number;
}

export interface StationState {
  stationReading: Ref<StationStatus | null>;
  historyVersion: Ref<number>;
  discoveredStations: Ref<DiscoveredStation[]>;
  selectedStation: Ref<DiscoveredStation | null>;
  stationSeedLinkSource: Ref<SeedLinkSource | null>;
  stationSourceError: Ref<string | null>;
  importedStationMetadata: Ref<StationMetadataSummary | null>;
  stationCommandPending: Ref<boolean>;
  stationDiscoveryPending: Ref<boolean>;
  stationMetadataPending: Ref<boolean>;
  stationDiscoveryAttempted: Ref<boolean>;
  stationDiscoveryError: Ref<string | null>;
  stationMetadataError: Ref<string | null>;
  stationConnectionRequested: Ref<boolean>;
  stationConnectionTimedOut: Ref<boolean>;
  stationAutoConnectRunning: Ref<boolean>;

  // Outside the store's state on purpose: the relay mirrors state to other windows.
  history: StationPgaHistory;
  // Taken by every command and automatic connection tick: an older answer is dropped.
  commandCounter: number;
  commandsRunning: number;
  commands: ReturnType<typeof createSerialQueue>;
  connectTimer: Timer;
  // The current attempt was given up once: not timed again.
  timedOutAttempt: boolean;
  poller: Poller;
  // Polling runs while any lease is held.
  monitoring: ReturnType<typeof createLeases>;
  applicationLease: (() => void) | null;
  autoConnect: Poller;
  autoGeneration: number;
}

const STATION_POLL_MS = 1_000;
const STATION_AUTO_CONNECT_MS = 15_000;

// The state, its pollers running the given rounds (the automatic connection's
// keeps looking for a station while the window is hidden too).
export function stationState(rounds: { poll(state: StationState): Promise<void>; autoConnect(state: StationState): void }): StationState {
  const poller = createPoller(() => rounds.poll(state), { intervalMs: STATION_POLL_MS, pauseWhenHidden: false });
  const state: StationState = {
    stationReading: ref(null),
    historyVersion: ref(0),
    discoveredStations: ref([]),
    selectedStation: ref(null),
    stationSeedLinkSource: ref(null),
    stationSourceError: ref(null),
    importedStationMetadata: ref(null),
    stationCommandPending: ref(false),
    stationDiscoveryPending: ref(false),
    stationMetadataPending: ref(false),
    stationDiscoveryAttempted: ref(false),
    stationDiscoveryError: ref(null),
    stationMetadataError: ref(null),
    stationConnectionRequested: ref(false),
    stationConnectionTimedOut: ref(false),
    stationAutoConnectRunning: ref(false),
    history: new StationPgaHistory(),
    commandCounter: 0,
    commandsRunning: 0,
    commands: createSerialQueue(),
    connectTimer: createTimer(),
    timedOutAttempt: false,
    poller,
    monitoring: createLeases((held) => (held ? poller.start() : poller.stop())),
    applicationLease: null,
    autoConnect: createPoller(() => rounds.autoConnect(state), { intervalMs: STATION_AUTO_CONNECT_MS, pauseWhenHidden: false }),
    autoGeneration: 0,
  };
  return state;
}
