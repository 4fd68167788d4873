// The EEW test tool's host in the main window: it holds the test events, one
// entry per simulated source, merges them for the cards, runs the window's
// commands, times automatic updates and picks a place on the map. Nothing it
// makes reaches the back end: no notification, no recording.
//
// Errors are thrown as Error with the text the window shows.

import { translateText, type TextKey } from "@/i18n/text-tables";
import { selectEewCue, type EewChangeCue } from "../eew-rules";
import type { WarningRevision } from "../warning-types";
import { issuerOf, reportNumberKey, type TestFields, type TestInput, type TestProvider } from "./test-issuers";
import { nextReportFields, randomNextFields, testWarningOf, validateTestInput } from "./test-reports";

const TOOL_DISABLED = "eewTest.toolDisabled" satisfies TextKey;
const INVALID_ACTION = "eewTest.invalidAction" satisfies TextKey;
export const INVALID_AUTOMATIC = "eewTest.invalidAutomatic" satisfies TextKey;
export const MAP_NOT_READY = "主窗口地图尚未就绪，请稍后重试。";
export const UNSUPPORTED_ACTION = "不支持的测试操作";
export const REPORT_NOT_HIGHER = "更新报序号必须大于上一报";
const MAX_TEST_EVENTS = 6;
const SIMULATED_SOURCE = " · 模拟来源 ";
const AUTOMATIC_DEFAULT_SECONDS = 3;
const PICK_QUIET_MS = 250;

interface TestEntry {
  id: string;
  reportId: string;
  sourceName: string;
  coordinatesLocked: boolean;
  offsets: SourceOffsets;
  input: TestInput;
  testWarning: WarningRevision;
}

// How far a simulated source's report lies from the form's.
type SourceOffsets = Record<"Latitude" | "Longitude" | "Magnitude", number>;
const NO_OFFSETS: SourceOffsets = { Latitude: 0, Longitude: 0, Magnitude: 0 };
const OFFSET_DIGITS = { Latitude: 4, Longitude: 4, Magnitude: 1 } as const;

function offsetFields(fields: TestFields, offsets: SourceOffsets): TestFields {
  const next = { ...fields };
  for (const key of Object.keys(offsets) as (keyof SourceOffsets)[]) {
    const value = fields[key];
    if (offsets[key] === 0 || value === null || value === "" || !Number.isFinite(Number(value))) continue;
    const factor = 10 ** OFFSET_DIGITS[key];
    next[key] = Math.round((Number(value) + offsets[key]) * factor) / factor;
  }
  return next;
}

// One test event as the cards and the window's list show it.
export interface MergedTestEvent {
  id: string;
  provider: TestProvider;
  place: string;
  sourceSummary: string;
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  magnitude: number | null;
  revision: number;
  isFinal: boolean;
  cancelled: boolean;
  // The newest report of the first source: what "edit next" starts from.
  input: TestInput;
  record: WarningRevision;
}

export interface PickedLocation {
  latitude: number;
  longitude: number;
  revision: number;
}

export interface TestHostState {
  enabled: boolean;
  events: MergedTestEvent[];
  autoUpdatingIds: string[];
  pickedLocation: PickedLocation | null;
  pickingLocation: boolean;
  locale: string;
}

export interface TestHostOptions {
  now?: () => number;
  random?: () => number;
  enabled: () => boolean;
  locale: () => string;
  playCue: (cue: EewChangeCue) => void;
  // Whether the page's map can take a pick; null: no map on this page.
  map?: {
    ready(): boolean;
    setPicking(picking: boolean): void;
    setMarker(location: PickedLocation | null): void;
  } | null;
  focusMap?: () => void;
  openWindow?: () => void;
  stopReplay?: () => void;
  startMapSimulation?: (latitude: number, longitude: number) => void;
  changed?: () => void;
}

interface TestHost {
  state(): TestHostState;
  run(command: unknown): void;
  // The automatic updates' one-second tick.
  tick(): void;
  mapClicked(latitude: number, longitude: number): void;
  clearAll(): void;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const mean = (values: number[]) => values.reduce((sum, value) => sum + value, 0) / values.length;
const present = (values: (number | null)[]) => values.filter((value): value is number => value !== null && Number.isFinite(value));

// The cue the live pipeline's rule gives a change, applied to test records.
function testCue(previous: WarningRevision | null, next: WarningRevision): EewChangeCue | null {
  return selectEewCue(previous ? { ...previous, isTest: false } : null, { ...next, isTest: false });
}

// The entries of one event, merged for display.
function mergeEntries(entries: TestEntry[]): MergedTestEvent {
  const newest = entries.reduce((best, entry) => (entry.testWarning.revision > best.testWarning.revision ? entry : best), entries[0]!);
  const records = entries.map((entry) => entry.testWarning);
  const locked = entries.every((entry) => entry.coordinatesLocked);
  const latitudes = present(records.map((record) => record.latitude));
  const longitudes = present(records.map((record) => record.longitude));
  const depths = present(records.map((record) => record.depthKm));
  const magnitudes = present(records.map((record) => record.magnitude));
  const origins = present(records.map((record) => (record.originAt ? Date.parse(record.originAt) : null)));
  const names = entries.map((entry) => entry.sourceName).join(" + ");
  const record: WarningRevision = {
    ...newest.testWarning,
    rawSourceLabel: names,
    latitude: locked || latitudes.length === 0 ? newest.testWarning.latitude : mean(latitudes),
    longitude: locked || longitudes.length === 0 ? newest.testWarning.longitude : mean(longitudes),
    depthKm: depths.length === 0 ? null : Math.round(mean(depths)),
    magnitude: magnitudes.length === 0 ? null : Math.round(mean(magnitudes) * 10) / 10,
    originAt: origins.length === 0 ? newest.testWarning.originAt : new Date(Math.round(mean(origins))).toISOString(),
    revision: Math.max(...records.map((entry) => entry.revision)),
  };
  const final = records.every((entry) => entry.isFinal === true);
  if (newest.testWarning.isFinal !== undefined || final) record.isFinal = final;
  return {
    id: newest.id,
    provider: newest.input.provider,
    place: record.epicenter ?? "",
    sourceSummary: names,
    latitude: record.latitude,
    longitude: record.longitude,
    depthKm: record.depthKm,
    magnitude: record.magnitude,
    revision: record.revision,
    isFinal: final,
    cancelled: record.messageType === "cancel",
    input: entries[0]!.input,
    record,
  };
}

function isLive(event: MergedTestEvent): boolean {
  return !event.isFinal && !event.cancelled;
}

// The host's state: the test events (their entries per simulated source),
// their automatic updates, and the location picker.
interface Host {
  options: TestHostOptions;
  now: () => number;
  random: () => number;
  events: Map<string, TestEntry[]>;
  timers: Map<string, { intervalMs: number; dueAt: number }>;
  counter: number;
  picking: boolean;
  picked: PickedLocation | null;
  lastPickAt: number;
}

const changed = (host: Host) => host.options.changed?.();

function merged(host: Host, id: string): MergedTestEvent | null {
  const entries = host.events.get(id);
  return entries ? mergeEntries(entries) : null;
}

function randomOffsets(host: Host): SourceOffsets {
  const span = (width: number, digits: number) => Math.round((host.random() * 2 - 1) * width * 10 ** digits) / 10 ** digits;
  return { Latitude: span(0.05, 4), Longitude: span(0.05, 4), Magnitude: span(0.2, 1) };
}

// One entry per simulated source; sources after the first differ a little,
// as separate networks would, and keep their offsets through later reports.
function entriesOf(host: Host, id: string, input: TestInput, previous: TestEntry[] | null): TestEntry[] {
  const issuerName = translateText(issuerOf(input.provider)!.label);
  const entries: TestEntry[] = [];
  for (let k = 1; k <= input.sourceCount; k += 1) {
    const sourceName = k === 1 ? issuerName : `${issuerName}${SIMULATED_SOURCE}${k}`;
    const kept = previous?.find((entry) => entry.reportId === `${id}-${k}`);
    const offsets = k === 1 ? NO_OFFSETS : (kept?.offsets ?? randomOffsets(host));
    const sourceInput: TestInput = { ...input, fields: offsetFields(input.fields, offsets) };
    entries.push({
      id,
      reportId: `${id}-${k}`,
      sourceName,
      coordinatesLocked: k === 1,
      offsets,
      input: sourceInput,
      testWarning: testWarningOf(sourceInput, { eventId: id, sourceName, now: host.now() }),
    });
  }
  return entries;
}

function requireInput(value: unknown): TestInput {
  if (!isRecord(value)) throw new Error(translateText(INVALID_ACTION));
  const input = value as unknown as TestInput;
  const problem = validateTestInput(input);
  if (problem) throw new Error(problem);
  return input;
}

function liveEvent(host: Host, eventId: unknown): MergedTestEvent {
  const event = typeof eventId === "string" ? merged(host, eventId) : null;
  if (!event || !isLive(event)) throw new Error(translateText(INVALID_ACTION));
  return event;
}

function generate(host: Host, input: TestInput): void {
  const { options, events } = host;
  options.stopReplay?.();
  host.counter += 1;
  const id = `manual-eew-${host.now()}-${host.counter}`;
  events.set(id, entriesOf(host, id, input, null));
  while (events.size > MAX_TEST_EVENTS) {
    const oldest = events.keys().next().value as string;
    events.delete(oldest);
    host.timers.delete(oldest);
  }
  const shown = merged(host, id)!;
  if (shown.latitude !== null && shown.longitude !== null) options.startMapSimulation?.(shown.latitude, shown.longitude);
  setPicking(host, false);
  const cue = testCue(null, shown.record);
  if (cue) options.playCue(cue);
}

function update(host: Host, eventId: unknown, input: TestInput): void {
  const before = liveEvent(host, eventId);
  const number = Number(input.fields[reportNumberKey(input.provider)]);
  if (!(number > before.revision)) throw new Error(REPORT_NOT_HIGHER);
  host.events.set(before.id, entriesOf(host, before.id, input, host.events.get(before.id)!));
  const after = merged(host, before.id)!;
  if (!isLive(after)) host.timers.delete(before.id);
  const cue = testCue(before.record, after.record);
  if (cue) host.options.playCue(cue);
}

function cancel(host: Host, eventId: unknown): void {
  const event = typeof eventId === "string" ? host.events.get(eventId) : undefined;
  if (!event) throw new Error(translateText(INVALID_ACTION));
  host.timers.delete(eventId as string);
  const issued = new Date(host.now()).toISOString();
  for (const entry of event) {
    entry.testWarning = { ...entry.testWarning, messageType: "cancel", isFinal: true, issuedAt: issued, processedAt: issued, receivedAt: issued };
  }
  host.options.playCue("eew-cancel");
}

function automatic(host: Host, command: Record<string, unknown>): void {
  const { eventId, enabled, intervalSeconds } = command;
  if (typeof enabled !== "boolean" || typeof intervalSeconds !== "number" || !Number.isFinite(intervalSeconds)) {
    throw new Error(translateText(INVALID_AUTOMATIC));
  }
  const event = typeof eventId === "string" ? merged(host, eventId) : null;
  if (!enabled || !event || !isLive(event)) {
    if (typeof eventId === "string") host.timers.delete(eventId);
    return;
  }
  const seconds = intervalSeconds === 0 ? AUTOMATIC_DEFAULT_SECONDS : Math.min(60, Math.max(1, intervalSeconds));
  host.timers.set(event.id, { intervalMs: seconds * 1_000, dueAt: host.now() + seconds * 1_000 });
}

function randomUpdate(host: Host, eventId: string): void {
  const event = liveEvent(host, eventId);
  update(host, eventId, { ...event.input, fields: randomNextFields(event.provider, event.input.fields, host.now(), host.random) });
}

function finalUpdate(host: Host, eventId: unknown): void {
  const event = liveEvent(host, eventId);
  const fields = nextReportFields(event.provider, event.input.fields, host.now());
  if ("isFinal" in fields) fields.isFinal = true;
  const input = { ...event.input, fields };
  update(host, event.id, requireInput(input));
}

function setPicking(host: Host, next: boolean): void {
  if (host.picking === next) return;
  host.picking = next;
  host.options.map?.setPicking(next);
}

function pickLocation(host: Host): void {
  const { map } = host.options;
  if (!map || !map.ready()) throw new Error(MAP_NOT_READY);
  setPicking(host, !host.picking);
  if (host.picking) host.options.focusMap?.();
}

function clearAll(host: Host): void {
  const had = host.events.size > 0 || host.timers.size > 0;
  host.events.clear();
  host.timers.clear();
  if (had) changed(host);
}

function runCommand(host: Host, command: unknown): void {
  if (!isRecord(command) || typeof command.action !== "string") throw new Error(translateText(INVALID_ACTION));
  switch (command.action) {
    case "generate":
      return generate(host, requireInput(command.input));
    case "update":
      return update(host, command.eventId, requireInput(command.input));
    case "random":
      return randomUpdate(host, String(command.eventId));
    case "final":
      return finalUpdate(host, command.eventId);
    case "cancel":
      return cancel(host, command.eventId);
    case "clear":
      if (host.events.size > 0) host.options.playCue("eew-cancel");
      return clearAll(host);
    case "automatic":
      return automatic(host, command);
    case "pick-location":
      return pickLocation(host);
    default:
      throw new Error(UNSUPPORTED_ACTION);
  }
}

// The automatic updates that are due.
function tick(host: Host): void {
  const at = host.now();
  let ran = false;
  for (const [id, timer] of [...host.timers]) {
    if (at < timer.dueAt) continue;
    timer.dueAt = at + timer.intervalMs;
    try {
      randomUpdate(host, id);
    } catch {
      host.timers.delete(id);
    }
    ran = true;
  }
  if (ran) changed(host);
}

function mapClicked(host: Host, latitude: number, longitude: number): void {
  const at = host.now();
  if (!host.picking || at - host.lastPickAt < PICK_QUIET_MS) return;
  host.lastPickAt = at;
  host.picked = { latitude, longitude, revision: (host.picked?.revision ?? 0) + 1 };
  host.options.map?.setMarker(host.picked);
  setPicking(host, false);
  changed(host);
  host.options.openWindow?.();
}

export function createTestHost(options: TestHostOptions): TestHost {
  const host: Host = {
    options,
    now: options.now ?? Date.now,
    random: options.random ?? Math.random,
    events: new Map(),
    timers: new Map(),
    counter: 0,
    picking: false,
    picked: null,
    lastPickAt: Number.NEGATIVE_INFINITY,
  };
  return {
    state() {
      const enabled = options.enabled();
      return {
        enabled,
        events: enabled ? [...host.events.keys()].map((id) => merged(host, id)!) : [],
        autoUpdatingIds: [...host.timers.keys()],
        pickedLocation: host.picked,
        pickingLocation: host.picking,
        locale: options.locale(),
      };
    },
    run(command) {
      if (!options.enabled()) throw new Error(translateText(TOOL_DISABLED));
      try {
        runCommand(host, command);
      } finally {
        changed(host);
      }
    },
    tick: () => tick(host),
    mapClicked: (latitude, longitude) => mapClicked(host, latitude, longitude),
    clearAll: () => clearAll(host),
  };
}
