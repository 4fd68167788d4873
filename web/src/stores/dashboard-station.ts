// The station part of the dashboard store: the user's own seismometer as the
// back end's station monitor reports it, and every operation the home page,
// the device link section and the device page run on it.
//
// Contract:
// - Desktop only: in Web Preview every action does nothing.
// - Station commands (connect, disconnect, select, custom source, the
//   time-out's disconnect) run one at a time. Each one and each automatic
//   connection tick takes a number from one command counter; a poll answer or
//   tick answer whose number is no longer the newest is dropped, so a late
//   reading never undoes what the user just asked for.
// - Every failure ends in an offline record with a reason: the pages always
//   have a state to show.
// - The connection timer runs only while automatic connection does not; a
//   stuck attempt is given up once (one disconnect, one notification) and not
//   timed again until the station leaves "connecting" or a command runs.
// - One poller per window, run on leases: it polls while any lease is held.
//   The application holds one from the end of its start until it goes
//   (`startStationMonitoring` takes it, again after it was returned, and
//   taking it twice holds it once; `stopStationMonitoring` returns it); each
//   page that shows the station takes its own with `holdStationMonitoring`
//   and returns it when it goes, so leaving a page never stops the others'.

import { computed, ref } from "vue";
import { translateText } from "@/i18n/text-tables";
import { callCommand, commandErrorText, isDesktopApp, showSystemNotification } from "@/platform/bridge";
import type { DiscoveredStation, StationMetadataSummary, StationStatus } from "@/platform/contracts";
import { networkNow } from "@/platform/network-clock";
import { createLeases } from "@/platform/leases";
import { createPoller } from "@/platform/poller";
import { createSerialQueue } from "@/platform/serial-queue";
import { initializeUiPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import { normalizeSeedLinkHost } from "@/preferences/seedlink-host";
import { StationPgaHistory, type StationPgaEntry } from "./station-pga-history";
import { createTimer } from "@/platform/timers";

const STATION_POLL_MS = 1_000;
const STATION_CONNECT_TIMEOUT_MS = 15_000;
const STATION_AUTO_CONNECT_MS = 15_000;

const STATION_IPC_UNAVAILABLE = "station IPC unavailable";
const STATION_COMMAND_UNAVAILABLE = "station command unavailable";
const STATION_SELECTION_UNAVAILABLE = "station selection unavailable";
const STATION_CONNECTION_TIMED_OUT = "station connection timed out";
const DISCOVERY_EMPTY = "未查找到局域网内的设备";
const DISCOVERY_FAILED = "无法完成局域网设备查找";
const METADATA_READ_FAILED = "无法读取已导入的台站 XML";
const METADATA_IMPORT_FAILED = "无法导入台站 XML";

interface SeedLinkSource {
  host: string;
  port: number;
}

// The entry a custom source stands for among the discovered stations.
function customSourceEntry(source: SeedLinkSource): DiscoveredStation {
  const host = source.host.includes(":") ? `[${source.host}]` : source.host;
  return {
    instanceName: `SeedLink · ${host}:${source.port}`,
    hostName: source.host,
    ipAddress: source.host,
    seedlinkPort: source.port,
    seedlinkReachable: false,
  };
}

// A source as the user typed it, in the stored form, or null when it names no machine or port.
function normalizeSeedLinkSource(host: unknown, port: unknown): SeedLinkSource | null {
  const normalized = normalizeSeedLinkHost(host);
  const number = typeof port === "string" && /^\s*\d{1,5}\s*$/.test(port) ? Number(port) : port;
  if (normalized === null || typeof number !== "number" || !Number.isInteger(number) || number < 1 || number > 65_535) return null;
  return { host: normalized, port: number };
}

const idleMeasurement: StationStatus["measurement"] = {
  source: "geophone",
  state: "idle",
  geophoneState: "idle",
  accelerometerState: "idle",
  rangeSwitchingEnabled: false,
};

function offlineStationRecord(reason: string, previous: StationStatus | null = null): StationStatus {
  return {
    connectionState: "offline",
    transportConnected: false,
    pgaGal: null,
    intensity: null,
    sampleRateHz: null,
    lastSeenAtMs: null,
    errorMessage: reason,
    measurement: previous?.measurement ?? { ...idleMeasurement },
  };
}

export function useDashboardStation() {
  const stationReading = ref<StationStatus | null>(null);
  const history = new StationPgaHistory();
  const historyVersion = ref(0);
  const discoveredStations = ref<DiscoveredStation[]>([]);
  const selectedStation = ref<DiscoveredStation | null>(null);
  const stationSeedLinkSource = ref<SeedLinkSource | null>(null);
  const stationSourceError = ref<string | null>(null);
  const importedStationMetadata = ref<StationMetadataSummary | null>(null);
  const stationCommandPending = ref(false);
  const stationDiscoveryPending = ref(false);
  const stationMetadataPending = ref(false);
  const stationDiscoveryAttempted = ref(false);
  const stationDiscoveryError = ref<string | null>(null);
  const stationMetadataError = ref<string | null>(null);
  const stationConnectionRequested = ref(false);
  const stationConnectionTimedOut = ref(false);
  const stationAutoConnectRunning = ref(false);

  // Built only when someone reads it: a week at 1 Hz is 604,800 entries.
  const stationPgaHistory = computed<readonly StationPgaEntry[]>(() => {
    void historyVersion.value;
    return history.entries();
  });

  const stationConnectionIssue = computed(() => {
    const reading = stationReading.value;
    if (!stationConnectionRequested.value || reading?.connectionState === "online") return false;
    return reading?.connectionState === "offline" || Boolean(reading?.errorMessage) || stationConnectionTimedOut.value;
  });

  function maxStationPgaSince(sinceMs: number): number | null {
    void historyVersion.value;
    return history.maxSince(sinceMs);
  }

  // ---------------------------------------------------------------- readings

  let commandCounter = 0;
  let commandsRunning = 0;
  const commands = createSerialQueue();
  const connectTimer = createTimer();
  let timedOutAttempt = false;

  function clearConnectTimer(): void {
    connectTimer.cancel();
  }

  function applyStationReading(reading: StationStatus): void {
    stationReading.value = reading;
    if (reading.connectionState === "online" && typeof reading.pgaGal === "number" && Number.isFinite(reading.pgaGal)) {
      const at = typeof reading.lastSeenAtMs === "number" && Number.isFinite(reading.lastSeenAtMs) ? reading.lastSeenAtMs : networkNow();
      if (history.add(at, reading.pgaGal)) historyVersion.value += 1;
    }
    if (reading.connectionState !== "connecting") {
      clearConnectTimer();
      timedOutAttempt = false;
    }
    if (reading.connectionState === "online") stationConnectionTimedOut.value = false;
    if (reading.connectionState === "connecting" && !stationAutoConnectRunning.value && !connectTimer.pending && !timedOutAttempt) {
      connectTimer.start(STATION_CONNECT_TIMEOUT_MS, () => void onConnectTimeout());
    }
  }

  function recordOffline(reason: string): void {
    applyStationReading(offlineStationRecord(reason, stationReading.value));
  }

  async function onConnectTimeout(): Promise<void> {
    if (stationReading.value?.connectionState !== "connecting" || stationAutoConnectRunning.value) return;
    timedOutAttempt = true;
    commandCounter += 1;
    commandsRunning += 1;
    try {
      await callCommand("disconnect_station").catch(() => undefined);
    } finally {
      commandsRunning -= 1;
    }
    stationReading.value = offlineStationRecord(STATION_CONNECTION_TIMED_OUT, stationReading.value);
    stationConnectionTimedOut.value = true;
    void showSystemNotification(translateText("app.name"), translateText("station.connectionFailed"));
  }

  // ---------------------------------------------------------------- monitoring

  async function pollStationReading(): Promise<void> {
    if (commandsRunning > 0) return;
    const mine = commandCounter;
    try {
      const reading = await callCommand("get_station_reading");
      if (mine === commandCounter && commandsRunning === 0) applyStationReading(reading);
    } catch (reason) {
      if (mine === commandCounter && commandsRunning === 0) recordOffline(commandErrorText(reason, STATION_IPC_UNAVAILABLE));
    }
  }

  const poller = createPoller(pollStationReading, { intervalMs: STATION_POLL_MS, pauseWhenHidden: false });
  const monitoring = createLeases((held) => (held ? poller.start() : poller.stop()));
  let applicationLease: (() => void) | null = null;

  // The application's lease.
  function startStationMonitoring(): void {
    if (!isDesktopApp() || applicationLease !== null) return;
    applicationLease = monitoring.take();
  }

  function stopStationMonitoring(): void {
    applicationLease?.();
    applicationLease = null;
  }

  // A page's lease: polling goes on at least until the answered release is called.
  function holdStationMonitoring(): () => void {
    return isDesktopApp() ? monitoring.take() : () => {};
  }

  // ---------------------------------------------------------------- commands

  // One station command: queued behind the others, numbered, its answer applied.
  function runStationCommand(work: () => Promise<StationStatus>, fallback: string): Promise<StationStatus | null> {
    commandsRunning += 1;
    stationCommandPending.value = true;
    return commands.run(async () => {
      commandCounter += 1;
      timedOutAttempt = false;
      try {
        const reading = await work();
        applyStationReading(reading);
        return reading;
      } catch (reason) {
        recordOffline(commandErrorText(reason, fallback));
        return null;
      } finally {
        commandsRunning -= 1;
        stationCommandPending.value = commandsRunning > 0;
      }
    });
  }

  async function connectStationMonitor(): Promise<void> {
    if (!isDesktopApp()) return;
    stationConnectionRequested.value = true;
    const source = stationSeedLinkSource.value;
    if (source) {
      selectedStation.value = customSourceEntry(source);
      await runStationCommand(() => callCommand("select_seedlink_source", { host: source.host, port: source.port }), STATION_COMMAND_UNAVAILABLE);
    } else {
      await runStationCommand(() => callCommand("connect_station"), STATION_COMMAND_UNAVAILABLE);
    }
  }

  async function disconnectStationMonitor(): Promise<void> {
    if (!isDesktopApp()) return;
    stopStationAutoConnect();
    stationConnectionRequested.value = false;
    await runStationCommand(() => callCommand("disconnect_station"), STATION_COMMAND_UNAVAILABLE);
  }

  async function toggleStationConnection(): Promise<void> {
    const state = stationReading.value?.connectionState ?? "offline";
    if (state === "offline") await connectStationMonitor();
    else await disconnectStationMonitor();
  }

  async function removeStoredSource(): Promise<void> {
    if (!stationSeedLinkSource.value) return;
    await useUiPreferences().setStationSeedLinkSource(null);
    stationSeedLinkSource.value = null;
  }

  async function selectDiscoveredStation(station: DiscoveredStation): Promise<void> {
    if (!isDesktopApp()) return;
    try {
      await removeStoredSource();
    } catch (reason) {
      recordOffline(commandErrorText(reason, STATION_SELECTION_UNAVAILABLE));
      return;
    }
    selectedStation.value = station;
    stationConnectionRequested.value = true;
    await runStationCommand(() => callCommand("select_station", { station }), STATION_SELECTION_UNAVAILABLE);
  }

  // Answers whether the source was taken and the back end could use it.
  async function selectCustomStationSource(host: unknown, port: unknown): Promise<boolean> {
    if (!isDesktopApp()) return false;
    const source = normalizeSeedLinkSource(host, port);
    if (!source) {
      stationSourceError.value = translateText("seedlink.invalidSource");
      return false;
    }
    if (!importedStationMetadata.value) {
      stationSourceError.value = translateText("seedlink.xmlRequired");
      return false;
    }
    stationSourceError.value = null;
    try {
      await useUiPreferences().setStationSeedLinkSource(source);
    } catch (reason) {
      stationSourceError.value = commandErrorText(reason, STATION_COMMAND_UNAVAILABLE);
      return false;
    }
    stationSeedLinkSource.value = source;
    selectedStation.value = customSourceEntry(source);
    stationConnectionRequested.value = true;
    let failure: string | null = null;
    const reading = await runStationCommand(async () => {
      try {
        return await callCommand("select_seedlink_source", { host: source.host, port: source.port });
      } catch (reason) {
        failure = commandErrorText(reason, STATION_COMMAND_UNAVAILABLE);
        await callCommand("disconnect_station").catch(() => undefined);
        throw failure;
      }
    }, STATION_COMMAND_UNAVAILABLE);
    if (failure !== null) {
      stationSourceError.value = failure;
      return false;
    }
    if (reading?.connectionState === "offline" && reading.errorMessage) {
      stationSourceError.value = reading.errorMessage;
      return false;
    }
    return reading !== null;
  }

  // ---------------------------------------------------------------- discovery

  async function findStations(notify: boolean): Promise<DiscoveredStation[]> {
    stationDiscoveryPending.value = true;
    stationDiscoveryAttempted.value = true;
    stationDiscoveryError.value = null;
    try {
      const found = await callCommand("discover_stations");
      const list = Array.isArray(found) ? found : [];
      discoveredStations.value = list;
      if (list.length === 0) stationDiscoveryError.value = DISCOVERY_EMPTY;
      return list;
    } catch (reason) {
      discoveredStations.value = [];
      stationDiscoveryError.value = commandErrorText(reason, DISCOVERY_FAILED);
      if (notify) void showSystemNotification(translateText("app.name"), translateText("station.discoveryFailed"));
      return [];
    } finally {
      stationDiscoveryPending.value = false;
    }
  }

  async function discoverStationDevices(): Promise<DiscoveredStation[]> {
    if (!isDesktopApp() || stationDiscoveryPending.value) return discoveredStations.value;
    return findStations(true);
  }

  // ---------------------------------------------------------------- automatic connection

  // Keeps looking for a station while the window is hidden too.
  const autoConnect = createPoller(() => void autoConnectTick(), { intervalMs: STATION_AUTO_CONNECT_MS, pauseWhenHidden: false });
  let autoGeneration = 0;

  async function autoConnectTick(): Promise<void> {
    if (!stationAutoConnectRunning.value) return;
    if (commandsRunning > 0 || stationDiscoveryPending.value || !importedStationMetadata.value) return;
    const state = stationReading.value?.connectionState;
    if (state === "online" || state === "connecting") return;
    const generation = autoGeneration;
    const mine = ++commandCounter;
    if (stationSeedLinkSource.value) {
      await connectStationMonitor();
      return;
    }
    // Quiet: a tick that finds nothing tries again later without a notification.
    const found = await findStations(false);
    if (generation !== autoGeneration || mine !== commandCounter || !stationAutoConnectRunning.value) return;
    const first = found.find((station) => station.seedlinkReachable);
    if (first) await selectDiscoveredStation(first);
  }

  function startStationAutoConnect(): void {
    if (!isDesktopApp()) return;
    autoGeneration += 1;
    autoConnect.stop();
    stationAutoConnectRunning.value = true;
    clearConnectTimer();
    autoConnect.start();
  }

  function stopStationAutoConnect(): void {
    autoGeneration += 1;
    autoConnect.stop();
    stationAutoConnectRunning.value = false;
  }

  // ---------------------------------------------------------------- metadata

  async function loadStationMetadata(): Promise<void> {
    if (!isDesktopApp()) return;
    stationMetadataPending.value = true;
    try {
      importedStationMetadata.value = await callCommand("get_station_metadata");
      await initializeUiPreferences();
      stationSeedLinkSource.value = useUiPreferences().preferences.stationSeedLinkSource ?? null;
      stationMetadataError.value = null;
    } catch (reason) {
      stationMetadataError.value = commandErrorText(reason, METADATA_READ_FAILED);
    } finally {
      stationMetadataPending.value = false;
    }
  }

  // Answers whether the file was imported.
  async function uploadStationMetadata(fileName: string, xml: string): Promise<boolean> {
    if (!isDesktopApp()) return false;
    stationMetadataPending.value = true;
    try {
      importedStationMetadata.value = await callCommand("import_station_metadata", { fileName, xml });
      stationMetadataError.value = null;
    } catch (reason) {
      stationMetadataError.value = commandErrorText(reason, METADATA_IMPORT_FAILED);
      return false;
    } finally {
      stationMetadataPending.value = false;
    }
    if (stationAutoConnectRunning.value) void autoConnectTick();
    return true;
  }

  // The application goes: its lease is returned (pages return theirs as they go).
  function disposeStation(): void {
    stopStationMonitoring();
    stopStationAutoConnect();
    clearConnectTimer();
  }

  return {
    stationReading,
    stationPgaHistory,
    maxStationPgaSince,
    discoveredStations,
    selectedStation,
    stationSeedLinkSource,
    stationSourceError,
    importedStationMetadata,
    stationCommandPending,
    stationDiscoveryPending,
    stationMetadataPending,
    stationDiscoveryAttempted,
    stationDiscoveryError,
    stationMetadataError,
    stationConnectionRequested,
    stationConnectionTimedOut,
    stationAutoConnectRunning,
    stationConnectionIssue,
    applyStationReading,
    startStationMonitoring,
    stopStationMonitoring,
    holdStationMonitoring,
    startStationAutoConnect,
    stopStationAutoConnect,
    connectStationMonitor,
    disconnectStationMonitor,
    toggleStationConnection,
    discoverStationDevices,
    selectDiscoveredStation,
    selectCustomStationSource,
    loadStationMetadata,
    uploadStationMetadata,
    disposeStation,
  };
}
