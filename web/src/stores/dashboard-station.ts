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

import { computed } from "vue";
import { translateText } from "@/i18n/text-tables";
import { callCommand, commandErrorText, isDesktopApp, showSystemNotification } from "@/platform/bridge";
import type { DiscoveredStation, StationStatus } from "@/platform/contracts";
import { networkNow } from "@/platform/network-clock";
import { initializeUiPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import { normalizeSeedLinkHost } from "@/preferences/seedlink-host";
import type { StationPgaEntry } from "./station-pga-history";
import { stationState, type SeedLinkSource, type StationState } from "./dashboard-station-state";

const STATION_CONNECT_TIMEOUT_MS = 15_000;

const STATION_IPC_UNAVAILABLE = "station IPC unavailable";
const STATION_COMMAND_UNAVAILABLE = "station command unavailable";
const STATION_SELECTION_UNAVAILABLE = "station selection unavailable";
const STATION_CONNECTION_TIMED_OUT = "station connection timed out";
const DISCOVERY_EMPTY = "未查找到局域网内的设备";
const DISCOVERY_FAILED = "无法完成局域网设备查找";
const METADATA_READ_FAILED = "无法读取已导入的台站 XML";
const METADATA_IMPORT_FAILED = "无法导入台站 XML";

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

function maxStationPgaSince(station: StationState, sinceMs: number): number | null {
  void station.historyVersion.value;
  return station.history.maxSince(sinceMs);
}

// ---------------------------------------------------------------- readings

function applyStationReading(station: StationState, reading: StationStatus): void {
  const { connectTimer } = station;
  station.stationReading.value = reading;
  if (reading.connectionState === "online" && typeof reading.pgaGal === "number" && Number.isFinite(reading.pgaGal)) {
    const at = typeof reading.lastSeenAtMs === "number" && Number.isFinite(reading.lastSeenAtMs) ? reading.lastSeenAtMs : networkNow();
    if (station.history.add(at, reading.pgaGal)) station.historyVersion.value += 1;
  }
  if (reading.connectionState !== "connecting") {
    connectTimer.cancel();
    station.timedOutAttempt = false;
  }
  if (reading.connectionState === "online") station.stationConnectionTimedOut.value = false;
  if (reading.connectionState === "connecting" && !station.stationAutoConnectRunning.value && !connectTimer.pending && !station.timedOutAttempt) {
    connectTimer.start(STATION_CONNECT_TIMEOUT_MS, () => void onConnectTimeout(station));
  }
}

function recordOffline(station: StationState, reason: string): void {
  applyStationReading(station, offlineStationRecord(reason, station.stationReading.value));
}

async function onConnectTimeout(station: StationState): Promise<void> {
  if (station.stationReading.value?.connectionState !== "connecting" || station.stationAutoConnectRunning.value) return;
  station.timedOutAttempt = true;
  station.commandCounter += 1;
  station.commandsRunning += 1;
  try {
    await callCommand("disconnect_station").catch(() => undefined);
  } finally {
    station.commandsRunning -= 1;
  }
  station.stationReading.value = offlineStationRecord(STATION_CONNECTION_TIMED_OUT, station.stationReading.value);
  station.stationConnectionTimedOut.value = true;
  void showSystemNotification(translateText("app.name"), translateText("station.connectionFailed"));
}

// ---------------------------------------------------------------- monitoring

async function pollStationReading(station: StationState): Promise<void> {
  if (station.commandsRunning > 0) return;
  const mine = station.commandCounter;
  const current = () => mine === station.commandCounter && station.commandsRunning === 0;
  try {
    const reading = await callCommand("get_station_reading");
    if (current()) applyStationReading(station, reading);
  } catch (reason) {
    if (current()) recordOffline(station, commandErrorText(reason, STATION_IPC_UNAVAILABLE));
  }
}

// The application's lease.
function startStationMonitoring(station: StationState): void {
  if (!isDesktopApp() || station.applicationLease !== null) return;
  station.applicationLease = station.monitoring.take();
}

function stopStationMonitoring(station: StationState): void {
  station.applicationLease?.();
  station.applicationLease = null;
}

// A page's lease: polling goes on at least until the answered release is called.
function holdStationMonitoring(station: StationState): () => void {
  return isDesktopApp() ? station.monitoring.take() : () => {};
}

// ---------------------------------------------------------------- commands

// One station command: queued behind the others, numbered, its answer applied.
function runStationCommand(station: StationState, work: () => Promise<StationStatus>, fallback: string): Promise<StationStatus | null> {
  station.commandsRunning += 1;
  station.stationCommandPending.value = true;
  return station.commands.run(async () => {
    station.commandCounter += 1;
    station.timedOutAttempt = false;
    try {
      const reading = await work();
      applyStationReading(station, reading);
      return reading;
    } catch (reason) {
      recordOffline(station, commandErrorText(reason, fallback));
      return null;
    } finally {
      station.commandsRunning -= 1;
      station.stationCommandPending.value = station.commandsRunning > 0;
    }
  });
}

async function connectStationMonitor(station: StationState): Promise<void> {
  if (!isDesktopApp()) return;
  station.stationConnectionRequested.value = true;
  const source = station.stationSeedLinkSource.value;
  if (source) {
    station.selectedStation.value = customSourceEntry(source);
    await runStationCommand(station, () => callCommand("select_seedlink_source", { host: source.host, port: source.port }), STATION_COMMAND_UNAVAILABLE);
  } else {
    await runStationCommand(station, () => callCommand("connect_station"), STATION_COMMAND_UNAVAILABLE);
  }
}

async function disconnectStationMonitor(station: StationState): Promise<void> {
  if (!isDesktopApp()) return;
  stopStationAutoConnect(station);
  station.stationConnectionRequested.value = false;
  await runStationCommand(station, () => callCommand("disconnect_station"), STATION_COMMAND_UNAVAILABLE);
}

async function toggleStationConnection(station: StationState): Promise<void> {
  const connection = station.stationReading.value?.connectionState ?? "offline";
  if (connection === "offline") await connectStationMonitor(station);
  else await disconnectStationMonitor(station);
}

async function removeStoredSource(station: StationState): Promise<void> {
  if (!station.stationSeedLinkSource.value) return;
  await useUiPreferences().setStationSeedLinkSource(null);
  station.stationSeedLinkSource.value = null;
}

async function selectDiscoveredStation(station: StationState, discovered: DiscoveredStation): Promise<void> {
  if (!isDesktopApp()) return;
  try {
    await removeStoredSource(station);
  } catch (reason) {
    recordOffline(station, commandErrorText(reason, STATION_SELECTION_UNAVAILABLE));
    return;
  }
  station.selectedStation.value = discovered;
  station.stationConnectionRequested.value = true;
  await runStationCommand(station, () => callCommand("select_station", { station: discovered }), STATION_SELECTION_UNAVAILABLE);
}

// The source stored in the preferences; false (with the reason shown) when it cannot be taken.
async function storeCustomSource(station: StationState, source: SeedLinkSource | null): Promise<boolean> {
  if (!source) {
    station.stationSourceError.value = translateText("seedlink.invalidSource");
    return false;
  }
  if (!station.importedStationMetadata.value) {
    station.stationSourceError.value = translateText("seedlink.xmlRequired");
    return false;
  }
  station.stationSourceError.value = null;
  try {
    await useUiPreferences().setStationSeedLinkSource(source);
  } catch (reason) {
    station.stationSourceError.value = commandErrorText(reason, STATION_COMMAND_UNAVAILABLE);
    return false;
  }
  return true;
}

// Answers whether the source was taken and the back end could use it.
async function selectCustomStationSource(station: StationState, host: unknown, port: unknown): Promise<boolean> {
  if (!isDesktopApp()) return false;
  const source = normalizeSeedLinkSource(host, port);
  if (!(await storeCustomSource(station, source)) || !source) return false;
  station.stationSeedLinkSource.value = source;
  station.selectedStation.value = customSourceEntry(source);
  station.stationConnectionRequested.value = true;
  let failure: string | null = null;
  const reading = await runStationCommand(station, async () => {
    try {
      return await callCommand("select_seedlink_source", { host: source.host, port: source.port });
    } catch (reason) {
      failure = commandErrorText(reason, STATION_COMMAND_UNAVAILABLE);
      await callCommand("disconnect_station").catch(() => undefined);
      throw failure;
    }
  }, STATION_COMMAND_UNAVAILABLE);
  if (failure !== null) {
    station.stationSourceError.value = failure;
    return false;
  }
  if (reading?.connectionState === "offline" && reading.errorMessage) {
    station.stationSourceError.value = reading.errorMessage;
    return false;
  }
  return reading !== null;
}

// ---------------------------------------------------------------- discovery

async function findStations(station: StationState, notify: boolean): Promise<DiscoveredStation[]> {
  station.stationDiscoveryPending.value = true;
  station.stationDiscoveryAttempted.value = true;
  station.stationDiscoveryError.value = null;
  try {
    const found = await callCommand("discover_stations");
    const list = Array.isArray(found) ? found : [];
    station.discoveredStations.value = list;
    if (list.length === 0) station.stationDiscoveryError.value = DISCOVERY_EMPTY;
    return list;
  } catch (reason) {
    station.discoveredStations.value = [];
    station.stationDiscoveryError.value = commandErrorText(reason, DISCOVERY_FAILED);
    if (notify) void showSystemNotification(translateText("app.name"), translateText("station.discoveryFailed"));
    return [];
  } finally {
    station.stationDiscoveryPending.value = false;
  }
}

async function discoverStationDevices(station: StationState): Promise<DiscoveredStation[]> {
  if (!isDesktopApp() || station.stationDiscoveryPending.value) return station.discoveredStations.value;
  return findStations(station, true);
}

// ---------------------------------------------------------------- automatic connection

async function autoConnectTick(station: StationState): Promise<void> {
  if (!station.stationAutoConnectRunning.value) return;
  if (station.commandsRunning > 0 || station.stationDiscoveryPending.value || !station.importedStationMetadata.value) return;
  const connection = station.stationReading.value?.connectionState;
  if (connection === "online" || connection === "connecting") return;
  const generation = station.autoGeneration;
  const mine = ++station.commandCounter;
  if (station.stationSeedLinkSource.value) {
    await connectStationMonitor(station);
    return;
  }
  // Quiet: a tick that finds nothing tries again later without a notification.
  const found = await findStations(station, false);
  if (generation !== station.autoGeneration || mine !== station.commandCounter || !station.stationAutoConnectRunning.value) return;
  const first = found.find((entry) => entry.seedlinkReachable);
  if (first) await selectDiscoveredStation(station, first);
}

function startStationAutoConnect(station: StationState): void {
  if (!isDesktopApp()) return;
  station.autoGeneration += 1;
  station.autoConnect.stop();
  station.stationAutoConnectRunning.value = true;
  station.connectTimer.cancel();
  station.autoConnect.start();
}

function stopStationAutoConnect(station: StationState): void {
  station.autoGeneration += 1;
  station.autoConnect.stop();
  station.stationAutoConnectRunning.value = false;
}

// ---------------------------------------------------------------- metadata

async function loadStationMetadata(station: StationState): Promise<void> {
  if (!isDesktopApp()) return;
  station.stationMetadataPending.value = true;
  try {
    station.importedStationMetadata.value = await callCommand("get_station_metadata");
    await initializeUiPreferences();
    station.stationSeedLinkSource.value = useUiPreferences().preferences.stationSeedLinkSource ?? null;
    station.stationMetadataError.value = null;
  } catch (reason) {
    station.stationMetadataError.value = commandErrorText(reason, METADATA_READ_FAILED);
  } finally {
    station.stationMetadataPending.value = false;
  }
}

// Answers whether the file was imported.
async function uploadStationMetadata(station: StationState, fileName: string, xml: string): Promise<boolean> {
  if (!isDesktopApp()) return false;
  station.stationMetadataPending.value = true;
  try {
    station.importedStationMetadata.value = await callCommand("import_station_metadata", { fileName, xml });
    station.stationMetadataError.value = null;
  } catch (reason) {
    station.stationMetadataError.value = commandErrorText(reason, METADATA_IMPORT_FAILED);
    return false;
  } finally {
    station.stationMetadataPending.value = false;
  }
  if (station.stationAutoConnectRunning.value) void autoConnectTick(station);
  return true;
}

// The application goes: its lease is returned (pages return theirs as they go).
function disposeStation(station: StationState): void {
  stopStationMonitoring(station);
  stopStationAutoConnect(station);
  station.connectTimer.cancel();
}

// The station part: its state record, and each operation bound to it.
export function useDashboardStation() {
  const station = stationState({ poll: pollStationReading, autoConnect: (current) => void autoConnectTick(current) });
  const { stationReading, historyVersion, stationConnectionRequested, stationConnectionTimedOut } = station;

  // Built only when someone reads it: a week at 1 Hz is 604,800 entries.
  const stationPgaHistory = computed<readonly StationPgaEntry[]>(() => {
    void historyVersion.value;
    return station.history.entries();
  });

  const stationConnectionIssue = computed(() => {
    const reading = stationReading.value;
    if (!stationConnectionRequested.value || reading?.connectionState === "online") return false;
    return reading?.connectionState === "offline" || Boolean(reading?.errorMessage) || stationConnectionTimedOut.value;
  });

  return {
    stationReading,
    stationPgaHistory,
    maxStationPgaSince: (sinceMs: number) => maxStationPgaSince(station, sinceMs),
    discoveredStations: station.discoveredStations,
    selectedStation: station.selectedStation,
    stationSeedLinkSource: station.stationSeedLinkSource,
    stationSourceError: station.stationSourceError,
    importedStationMetadata: station.importedStationMetadata,
    stationCommandPending: station.stationCommandPending,
    stationDiscoveryPending: station.stationDiscoveryPending,
    stationMetadataPending: station.stationMetadataPending,
    stationDiscoveryAttempted: station.stationDiscoveryAttempted,
    stationDiscoveryError: station.stationDiscoveryError,
    stationMetadataError: station.stationMetadataError,
    stationConnectionRequested,
    stationConnectionTimedOut,
    stationAutoConnectRunning: station.stationAutoConnectRunning,
    stationConnectionIssue,
    applyStationReading: (reading: StationStatus) => applyStationReading(station, reading),
    startStationMonitoring: () => startStationMonitoring(station),
    stopStationMonitoring: () => stopStationMonitoring(station),
    holdStationMonitoring: () => holdStationMonitoring(station),
    startStationAutoConnect: () => startStationAutoConnect(station),
    stopStationAutoConnect: () => stopStationAutoConnect(station),
    connectStationMonitor: () => connectStationMonitor(station),
    disconnectStationMonitor: () => disconnectStationMonitor(station),
    toggleStationConnection: () => toggleStationConnection(station),
    discoverStationDevices: () => discoverStationDevices(station),
    selectDiscoveredStation: (discovered: DiscoveredStation) => selectDiscoveredStation(station, discovered),
    selectCustomStationSource: (host: unknown, port: unknown) => selectCustomStationSource(station, host, port),
    loadStationMetadata: () => loadStationMetadata(station),
    uploadStationMetadata: (fileName: string, xml: string) => uploadStationMetadata(station, fileName, xml),
    disposeStation: () => disposeStation(station),
  };
}
