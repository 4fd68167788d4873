import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StationStatus } from "@/platform/contracts";
import { installFakeBackend, removeFakeBackend, type FakeAnswers, type FakeBackend } from "@/platform/testing/fake-backend";
import { resetAppPreferencesCache } from "@/preferences/app-preferences";
import { APP_PREFERENCES_SCHEMA_VERSION } from "@/preferences/app-preferences-record";
import { resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";
import { useDashboardStation } from "./dashboard-station";
import { StationPgaHistory } from "./station-pga-history";

const measurement = { source: "geophone", state: "ready", geophoneState: "ready", accelerometerState: "idle", rangeSwitchingEnabled: false } as const;

function reading(state: StationStatus["connectionState"], extra: Partial<StationStatus> = {}): StationStatus {
  return {
    connectionState: state,
    transportConnected: state !== "offline",
    pgaGal: null,
    intensity: null,
    sampleRateHz: 100,
    lastSeenAtMs: null,
    errorMessage: null,
    measurement: { ...measurement },
    ...extra,
  };
}

const metadata = {
  fileName: "station.xml",
  networkCode: "AM",
  stationCode: "R1234",
  locationCode: "00",
  channels: ["EHZ"],
  sensorModel: "AnyShake Explorer",
  sampleRateHz: 100,
  latitude: 30,
  longitude: 120,
  elevationM: 10,
};

const station = { instanceName: "AnyShake R1234", hostName: "anyshake.local", ipAddress: "192.0.2.7", seedlinkPort: 18000, seedlinkReachable: true };

// Lets the bridge's promise chains settle under fake timers.
async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

const notifications = (fake: FakeBackend) => fake.calls.filter((call) => call.kind === "notification" && call.name === "notify");

beforeEach(() => {
  vi.useFakeTimers();
  resetUiPreferencesMirror();
  resetAppPreferencesCache();
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeBackend();
});

function backend(commands: FakeAnswers = {}): FakeBackend {
  return installFakeBackend({
    notificationPermission: true,
    commands: {
      load_app_preferences: { value: null },
      save_app_preferences: { value: null },
      disconnect_station: { value: reading("offline") },
      get_station_metadata: { value: null },
      ...commands,
    },
  });
}

describe("the station client's connection timer", () => {
  it("gives up a stuck attempt once at 15 s: one disconnect, one notification, the offline record", async () => {
    const fake = backend({ get_station_reading: { value: reading("connecting") } });
    const client = useDashboardStation();
    client.startStationMonitoring();
    await settle(14_500);
    expect(fake.callsOf("disconnect_station")).toHaveLength(0);
    await settle(1_000);
    expect(fake.callsOf("disconnect_station")).toHaveLength(1);
    expect(client.stationConnectionTimedOut.value).toBe(true);
    expect(notifications(fake)).toHaveLength(1);
    expect(notifications(fake)[0]!.args).toEqual({ title: "雀维天气", body: "无法链接到设备" });
    // The back end still says "connecting": no second give-up for the same attempt.
    await settle(40_000);
    expect(fake.callsOf("disconnect_station")).toHaveLength(1);
    expect(notifications(fake)).toHaveLength(1);
    client.disposeStation();
  });

  it("records the time-out as the offline reading", async () => {
    const fake = backend();
    const client = useDashboardStation();
    client.applyStationReading(reading("connecting"));
    await settle(15_001);
    expect(fake.callsOf("disconnect_station")).toHaveLength(1);
    expect(client.stationReading.value).toMatchObject({ connectionState: "offline", transportConnected: false, pgaGal: null, errorMessage: "station connection timed out" });
    client.disposeStation();
  });

  it("never times out while automatic connection runs", async () => {
    const fake = backend({ get_station_reading: { value: reading("connecting") } });
    const client = useDashboardStation();
    client.startStationAutoConnect();
    client.startStationMonitoring();
    await settle(60_000);
    expect(fake.callsOf("disconnect_station")).toHaveLength(0);
    expect(notifications(fake)).toHaveLength(0);
    client.disposeStation();
  });
});

describe("the station client's history", () => {
  it.each([
    {
      name: "a repeated reading time keeps one entry with the later PGA",
      readings: [[1_000, 1.5], [1_000, 2.5], [2_000, 0.5]],
      entries: [[1_000, 2.5], [2_000, 0.5]],
    },
    { name: "an older reading time than the newest is not added", readings: [[5_000, 1], [4_000, 9]], entries: [[5_000, 1]] },
    {
      name: "entries more than 10,080 minutes before the newest go",
      readings: [[0, 3], [1, 4], [604_800_001, 1]],
      entries: [[1, 4], [604_800_001, 1]],
    },
  ])("$name", ({ readings, entries }) => {
    backend();
    const client = useDashboardStation();
    for (const [at, pga] of readings) client.applyStationReading(reading("online", { lastSeenAtMs: at!, pgaGal: pga! }));
    expect(client.stationPgaHistory.value.map((entry) => [entry.observedAtMs, entry.pgaGal])).toEqual(entries);
  });

  it("takes only online readings with a finite PGA", () => {
    backend();
    const client = useDashboardStation();
    client.applyStationReading(reading("connecting", { lastSeenAtMs: 1, pgaGal: 3 }));
    client.applyStationReading(reading("online", { lastSeenAtMs: 2, pgaGal: null }));
    client.applyStationReading(reading("online", { lastSeenAtMs: 3, pgaGal: Number.NaN }));
    expect(client.stationPgaHistory.value).toEqual([]);
  });

  it("answers the largest PGA since a time and forgets the answer when the history changes", () => {
    const history = new StationPgaHistory(10_000);
    for (const [at, pga] of [[0, 5], [1_000, 2], [2_000, 3]] as const) history.add(at, pga);
    expect([history.maxSince(0), history.maxSince(500), history.maxSince(2_001)]).toEqual([5, 3, null]);
    history.add(3_000, 9);
    expect(history.maxSince(500)).toBe(9);
    history.add(12_500, 1);
    expect([history.length, history.maxSince(0), history.maxSince(2_500)]).toEqual([2, 9, 9]);
  });
});

describe("the station client's polling", () => {
  it("drops a poll answer when a command started meanwhile", async () => {
    const fake = backend({
      get_station_reading: { value: reading("connecting"), delayMs: 300 },
      connect_station: { value: reading("online", { pgaGal: 1, lastSeenAtMs: 9 }) },
    });
    const client = useDashboardStation();
    client.startStationMonitoring();
    await settle(100);
    await client.connectStationMonitor();
    expect(client.stationReading.value?.connectionState).toBe("online");
    await settle(250);
    expect(client.stationReading.value?.connectionState).toBe("online");
    expect(fake.callsOf("get_station_reading")).toHaveLength(1);
    client.disposeStation();
  });

  it.each([
    { name: "a failed poll", command: "get_station_reading", run: (c: Client) => (c.startStationMonitoring(), settle(10)), text: "station IPC unavailable" },
    { name: "a failed connect", command: "connect_station", run: (c: Client) => c.connectStationMonitor(), text: "station command unavailable" },
    {
      name: "a failed selection",
      command: "select_station",
      run: (c: Client) => c.selectDiscoveredStation(station),
      text: "station selection unavailable",
    },
  ] as const)("$name without a text records the offline reading with its fallback", async ({ command, run, text }) => {
    backend({ [command]: { error: "" } });
    const client = useDashboardStation();
    await run(client);
    expect(client.stationReading.value).toMatchObject({ connectionState: "offline", errorMessage: text });
    client.disposeStation();
  });
});

type Client = ReturnType<typeof useDashboardStation>;

describe("the station client's monitoring leases", () => {
  const polls = (fake: FakeBackend) => fake.callsOf("get_station_reading").length;

  it("a page that goes returns only its own lease: the application's keeps polling", async () => {
    const fake = backend({ get_station_reading: { value: reading("online") } });
    const client = useDashboardStation();
    client.startStationMonitoring();
    const home = client.holdStationMonitoring();
    await settle(10);
    home();
    home();
    const weather = client.holdStationMonitoring();
    weather();
    const before = polls(fake);
    await settle(3_000);
    expect(polls(fake)).toBe(before + 3);
    client.disposeStation();
    await settle(3_000);
    expect(polls(fake)).toBe(before + 3);
  });

  it("polls while a page holds a lease after the application returned its own, and starting again takes it once", async () => {
    const fake = backend({ get_station_reading: { value: reading("online") } });
    const client = useDashboardStation();
    const quake = client.holdStationMonitoring();
    client.startStationMonitoring();
    client.stopStationMonitoring();
    await settle(2_010);
    expect(polls(fake)).toBe(3);
    quake();
    await settle(2_000);
    expect(polls(fake)).toBe(3);
    // The settings window asks again twice: one lease, returned by one stop.
    client.startStationMonitoring();
    client.startStationMonitoring();
    await settle(1_010);
    expect(polls(fake)).toBe(5);
    client.stopStationMonitoring();
    await settle(2_000);
    expect(polls(fake)).toBe(5);
  });
});

describe("the station client's discovery, sources and metadata", () => {
  it.each([
    { answer: { value: [] }, error: "未查找到局域网内的设备", notified: 0 },
    { answer: { error: "" }, error: "无法完成局域网设备查找", notified: 1 },
    { answer: { error: "mDNS socket failed" }, error: "mDNS socket failed", notified: 1 },
  ] satisfies Array<{ answer: FakeAnswers["discover_stations"]; error: string; notified: number }>)("discovery answering $answer shows $error", async ({ answer, error, notified }) => {
    const fake = backend({ discover_stations: answer });
    const client = useDashboardStation();
    expect(await client.discoverStationDevices()).toEqual([]);
    await settle(10);
    expect([client.stationDiscoveryError.value, client.stationDiscoveryAttempted.value, notifications(fake).length]).toEqual([error, true, notified]);
  });

  it("automatic connection without imported XML never discovers", async () => {
    const fake = backend({ get_station_metadata: { value: null }, get_station_reading: { value: reading("offline") }, discover_stations: { value: [station] } });
    const client = useDashboardStation();
    await client.loadStationMetadata();
    client.startStationAutoConnect();
    await settle(61_000);
    expect(fake.callsOf("discover_stations")).toEqual([]);
    client.disposeStation();
  });

  it("automatic connection selects the first reachable station, and an import ticks at once", async () => {
    const unreachable = { ...station, instanceName: "quiet", seedlinkReachable: false };
    const fake = backend({
      discover_stations: { value: [unreachable, station] },
      import_station_metadata: { value: metadata },
      select_station: { value: reading("connecting") },
    });
    const client = useDashboardStation();
    client.startStationAutoConnect();
    await settle(10);
    expect(await client.uploadStationMetadata("station.xml", "<seiscomp/>")).toBe(true);
    await settle(10);
    expect(fake.callsOf("discover_stations")).toHaveLength(1);
    expect(fake.callsOf("select_station")).toEqual([{ station }]);
    client.disposeStation();
  });

  it("a custom source is normalised, bracketed when IPv6, stored and selected", async () => {
    const fake = backend({ get_station_metadata: { value: metadata }, select_seedlink_source: { value: reading("connecting") } });
    const client = useDashboardStation();
    await client.loadStationMetadata();
    expect(await client.selectCustomStationSource("[0:0::1]", "18000")).toBe(true);
    expect(fake.callsOf("select_seedlink_source")).toEqual([{ host: "::1", port: 18000 }]);
    expect(client.selectedStation.value?.instanceName).toBe("SeedLink · [::1]:18000");
    expect(useUiPreferences().preferences.stationSeedLinkSource).toEqual({ host: "::1", port: 18000 });
    client.disposeStation();
  });

  it.each([
    { host: "bad host", port: 18000, meta: metadata, error: "SeedLink 地址或端口无效。" },
    { host: "127.0.0.1", port: 70000, meta: metadata, error: "SeedLink 地址或端口无效。" },
    { host: "127.0.0.1", port: 18000, meta: null, error: "请先导入台站 XML，再链接自定义 SeedLink 来源。" },
  ])("refuses $host:$port (metadata: $meta.stationCode) without calling the back end", async ({ host, port, meta, error }) => {
    const fake = backend({ get_station_metadata: { value: meta } });
    const client = useDashboardStation();
    await client.loadStationMetadata();
    expect(await client.selectCustomStationSource(host, port)).toBe(false);
    expect([client.stationSourceError.value, fake.callsOf("select_seedlink_source")]).toEqual([error, []]);
  });

  it("an offline answer with an error becomes the source error", async () => {
    backend({ get_station_metadata: { value: metadata }, select_seedlink_source: { value: reading("offline", { errorMessage: "failed to connect: refused" }) } });
    const client = useDashboardStation();
    await client.loadStationMetadata();
    expect(await client.selectCustomStationSource("127.0.0.1", 18000)).toBe(false);
    expect(client.stationSourceError.value).toBe("failed to connect: refused");
  });

  it("selecting a discovered device removes a stored custom source first", async () => {
    const fake = backend({
      load_app_preferences: { value: { schemaVersion: APP_PREFERENCES_SCHEMA_VERSION, ui: { stationSeedLinkSource: { host: "127.0.0.1", port: 18000 } } } },
      get_station_metadata: { value: metadata },
      select_station: { value: reading("connecting") },
    });
    const client = useDashboardStation();
    await client.loadStationMetadata();
    expect(client.stationSeedLinkSource.value).toEqual({ host: "127.0.0.1", port: 18000 });
    await client.selectDiscoveredStation(station);
    const order = fake.calls.filter((call) => call.name === "save_app_preferences" || call.name === "select_station").map((call) => call.name);
    expect(order).toEqual(["save_app_preferences", "select_station"]);
    expect([client.stationSeedLinkSource.value, useUiPreferences().preferences.stationSeedLinkSource]).toEqual([null, null]);
    client.disposeStation();
  });

  it.each([
    { name: "reading", run: (c: Client) => c.loadStationMetadata(), command: "get_station_metadata", text: "无法读取已导入的台站 XML" },
    { name: "importing", run: (c: Client) => c.uploadStationMetadata("a.xml", "<x/>"), command: "import_station_metadata", text: "无法导入台站 XML" },
  ] as const)("a failure $name metadata without a text shows its fallback", async ({ run, command, text }) => {
    backend({ [command]: { error: "" } });
    const client = useDashboardStation();
    await run(client);
    expect(client.stationMetadataError.value).toBe(text);
  });
});
