// The main window's side of the settings relay: answers the settings window's
// presence, pushes the state it shows as difference snapshots and runs its
// requests.
//
// Contract:
// - "ready"/"subscribe" start a subscription for the (normalised) section: the
//   difference memory is cleared and, once the `ui` record is read (at most
//   4,000 ms), a complete snapshot goes out. A subscription for a section that
//   is already being set up is not started twice; a newer one wins.
// - While connected: "heartbeat" every 1,000 ms and in answer to "ping"; a
//   changed snapshot goes out within 1,000 ms, at once for account changes and
//   after a preference change or a request. Only the mirrored store keys are
//   watched, and only while a window is connected.
// - Each part of the snapshot is remembered as JSON text; only changed parts
//   are sent, nothing when nothing changed.
// - A request's reply comes after the snapshot that shows its effect.

import { watch } from "vue";
import { getUiPreferences } from "@/preferences/app-preferences";
import { UI_PREFERENCES_CHANGED_EVENT } from "@/platform/storage-inventory";
import { normalizeSettingsSection, type ShownSettingsSection } from "@/relay/settings-sections";
import { failureReply, openRelayPort, relayCopy, SETTINGS_RELAY_CHANNEL, type RelayMessage, type RelayPort } from "./relay-protocol";
import { readRelaySource, withoutSecrets } from "./relay-sources";
import { runSettingsRelayMethod, type MainWindowContext } from "./settings-relay-methods";
import { createTimer, settleWithin, type Timer } from "@/platform/timers";
import { createPoller } from "@/platform/poller";

const SETTINGS_UI_WAIT_MS = 4_000;
const SETTINGS_HEARTBEAT_MS = 1_000;

const DASHBOARD_DEVICE_KEYS = [
  "discoveredStations",
  "selectedStation",
  "stationSeedLinkSource",
  "stationSourceError",
  "stationCommandPending",
  "stationConnectionTimedOut",
  "stationConnectionRequested",
  "stationDiscoveryError",
  "stationDiscoveryPending",
  "stationMetadataError",
  "stationMetadataPending",
  "stationReading",
  "importedStationMetadata",
  "stationAutoConnectRunning",
] as const;

type Parts = Map<string, unknown>;

function pickKeys(state: Record<string, unknown> | undefined, keys: readonly string[]): Record<string, unknown> {
  const picked: Record<string, unknown> = {};
  if (!state) return picked;
  for (const key of keys) if (Object.hasOwn(state, key)) picked[key] = state[key];
  return picked;
}

// The stores' keys a section mirrors, by store id.
function storeKeysFor(section: ShownSettingsSection, states: Record<string, Record<string, unknown>>): Record<string, Record<string, unknown>> {
  const stores: Record<string, Record<string, unknown>> = {};
  for (const id of ["account", "announcements"]) {
    if (states[id]) stores[id] = withoutSecrets(relayCopy(states[id])) as Record<string, unknown>;
  }
  if (section === "weather" && states.weather) stores.weather = pickKeys(states.weather, ["preferences", "hasLoaded"]);
  if (section === "device" && states.dashboard) stores.dashboard = pickKeys(states.dashboard, DASHBOARD_DEVICE_KEYS);
  if (section === "map" && states.dashboard) stores.dashboard = pickKeys(states.dashboard, ["importedStationMetadata"]);
  return stores;
}

// The store values a section's snapshot reads: what the relay watches while a
// settings window is connected. Watching the whole Pinia state instead costs
// a walk over every store on every change, whether a window is open or not.
function mirroredValues(section: ShownSettingsSection, states: Record<string, Record<string, unknown> | undefined>): unknown[] {
  const values: unknown[] = [states.account, states.announcements];
  const keysOf = (id: string, keys: readonly string[]) => {
    const state = states[id];
    if (state) for (const key of keys) values.push(state[key]);
  };
  if (section === "weather") keysOf("weather", ["preferences", "hasLoaded"]);
  if (section === "device") keysOf("dashboard", DASHBOARD_DEVICE_KEYS);
  if (section === "map") keysOf("dashboard", ["importedStationMetadata"]);
  return values;
}

interface SettingsRelayMain {
  readonly connected: boolean;
  stop(): void;
}

export type RelayPortOpener = (name: string, onMessage: (message: RelayMessage) => void) => RelayPort;

// The relay's state, shared by its operations below.
interface RelayMainState {
  context: MainWindowContext;
  relay: RelayPort;
  // What was last sent, by part, as JSON.
  memory: Map<string, string>;
  section: ShownSettingsSection;
  ui: unknown;
  connected: boolean;
  generation: number;
  settingUp: ShownSettingsSection | null;
  pushTimer: Timer;
  stopWatching: (() => void) | null;
}

function collectParts(state: RelayMainState): Parts {
  const { context, section, ui } = state;
  const parts: Parts = new Map();
  if (ui !== null) parts.set("ui", ui);
  parts.set("geologicalTts", readRelaySource("geologicalTts"));
  if (section === "intelligence") parts.set("intelligence", readRelaySource("intelligence"));
  const states = context.pinia.state.value as Record<string, Record<string, unknown>>;
  for (const [store, keys] of Object.entries(storeKeysFor(section, states))) {
    for (const [key, value] of Object.entries(keys)) parts.set(`${store}.${key}`, value);
  }
  return parts;
}

// The parts that differ from what was last sent, as a snapshot; null when none.
function differenceSnapshot(state: RelayMainState): Record<string, unknown> | null {
  const snapshot: Record<string, unknown> = { section: state.section };
  const stores: Record<string, Record<string, unknown>> = {};
  let changed = false;
  for (const [name, value] of collectParts(state)) {
    const text = JSON.stringify(value ?? null);
    if (state.memory.get(name) === text) continue;
    state.memory.set(name, text);
    changed = true;
    const dot = name.indexOf(".");
    if (dot < 0) snapshot[name] = JSON.parse(text);
    else (stores[name.slice(0, dot)] ??= {})[name.slice(dot + 1)] = JSON.parse(text);
  }
  if (Object.keys(stores).length > 0) snapshot.stores = stores;
  return changed ? snapshot : null;
}

function pushNow(state: RelayMainState): void {
  state.pushTimer.cancel();
  if (!state.connected) return;
  const snapshot = differenceSnapshot(state);
  if (snapshot) state.relay.post({ type: "snapshot", value: snapshot });
}

function pushSoon(state: RelayMainState): void {
  if (!state.connected || state.pushTimer.pending) return;
  state.pushTimer.start(SETTINGS_HEARTBEAT_MS, () => pushNow(state));
}

async function reloadUi(state: RelayMainState): Promise<void> {
  state.ui = relayCopy(await getUiPreferences());
}

async function subscribe(state: RelayMainState, raw: unknown): Promise<void> {
  const next = normalizeSettingsSection(raw);
  if (state.settingUp === next) return;
  const mine = ++state.generation;
  state.settingUp = next;
  dropConnection(state);
  state.section = next;
  const read = await settleWithin(
    getUiPreferences().then((value) => ({ value }), () => null),
    SETTINGS_UI_WAIT_MS,
    () => null,
  );
  if (mine !== state.generation) return;
  state.settingUp = null;
  // Without the record nothing is sent: the window's next "ready" tries again.
  if (!read) return;
  state.ui = relayCopy(read.value);
  state.connected = true;
  watchMirroredStores(state);
  pushNow(state);
}

// Store changes reach the window while it is connected: the account at once,
// the rest within a second.
function watchMirroredStores(state: RelayMainState): void {
  state.stopWatching?.();
  const states = () => state.context.pinia.state.value as Record<string, Record<string, unknown> | undefined>;
  const shown = state.section;
  const stopStores = watch(() => mirroredValues(shown, states()), () => pushSoon(state), { deep: true });
  const stopAccount = watch(() => states().account, () => pushNow(state), { deep: true });
  state.stopWatching = () => {
    stopStores();
    stopAccount();
  };
}

function dropConnection(state: RelayMainState): void {
  state.connected = false;
  state.stopWatching?.();
  state.stopWatching = null;
  state.memory.clear();
}

function disconnect(state: RelayMainState): void {
  state.generation += 1;
  state.settingUp = null;
  dropConnection(state);
}

async function answer(state: RelayMainState, message: RelayMessage): Promise<void> {
  let reply: RelayMessage;
  try {
    const value = await runSettingsRelayMethod(state.context, message.method, message.value);
    reply = { type: "reply", id: message.id, value: relayCopy(value) };
  } catch (reason) {
    reply = failureReply(message.id, reason);
  }
  if (state.connected) {
    await reloadUi(state).catch(() => {});
    pushNow(state);
  }
  state.relay.post(reply);
}

function onMessage(state: RelayMainState, message: RelayMessage): void {
  switch (message.type) {
    case "ready":
    case "subscribe":
      void subscribe(state, message.value);
      break;
    case "ping":
      if (state.connected) state.relay.post({ type: "heartbeat" });
      break;
    case "closed":
      disconnect(state);
      break;
    case "request":
      void answer(state, message);
      break;
    default:
      break;
  }
}

export function startSettingsRelayMain(context: MainWindowContext, openPort: RelayPortOpener = openRelayPort): SettingsRelayMain {
  const state: RelayMainState = {
    context,
    relay: openPort(SETTINGS_RELAY_CHANNEL, (message) => onMessage(state, message)),
    memory: new Map(),
    section: "account",
    ui: null,
    connected: false,
    generation: 0,
    settingUp: null,
    pushTimer: createTimer(),
    stopWatching: null,
  };
  const { relay } = state;

  const onUiChanged = () => {
    if (!state.connected) return;
    reloadUi(state).then(() => pushNow(state), () => {});
  };
  window.addEventListener(UI_PREFERENCES_CHANGED_EVENT, onUiChanged);
  const heartbeat = createPoller(
    () => {
      if (!state.connected) return;
      relay.post({ type: "heartbeat" });
      pushNow(state);
    },
    { intervalMs: SETTINGS_HEARTBEAT_MS, pauseWhenHidden: false, startAtOnce: false },
  );
  heartbeat.start();

  return {
    get connected() {
      return state.connected;
    },
    stop() {
      disconnect(state);
      heartbeat.stop();
      state.pushTimer.cancel();
      window.removeEventListener(UI_PREFERENCES_CHANGED_EVENT, onUiChanged);
      relay.close();
    },
  };
}
