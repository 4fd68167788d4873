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

export function createTestHost(options: TestHostOptions): TestHost {
  const now = options.now ?? Date.now;
  const random = options.random ?? Math.random;
  const events = new Map<string, TestEntry[]>();
  const timers = new Map<string, { intervalMs: number; dueAt: number }>();
  let counter = 0;
  let picking = false;
  let picked: PickedLocation | null = null;
  let lastPickAt = Number.NEGATIVE_INFINITY;

  const changed = () => options.changed?.();
  const merged = (id: string) => {
    const entries = events.get(id);
    return entries ? mergeEntries(entries) : null;
  };

  // One entry per simulated source; sources after the first differ a little,
  // as separate networks would, and keep their offsets through later reports.
  function entriesOf(id: string, input: TestInput, previous: TestEntry[] | null): TestEntry[] {
    const issuerName = translateText(issuerOf(input.provider)!.label);
    const entries: TestEntry[] = [];
    for (let k = 1; k <= input.sourceCount; k += 1) {
      const sourceName = k === 1 ? issuerName : `${issuerName}${SIMULATED_SOURCE}${k}`;
      const kept = previous?.find((entry) => entry.reportId === `${id}-${k}`);
      const offsets = k === 1 ? NO_OFFSETS : (kept?.offsets ?? randomOffsets());
      const sourceInput: TestInput = { ...input, fields: offsetFields(input.fields, offsets) };
      entries.push({
        id,
        reportId: `${id}-${k}`,
        sourceName,
        coordinatesLocked: k === 1,
        offsets,
        input: sourceInput,
        testWarning: testWarningOf(sourceInput, { eventId: id, sourceName, now: now() }),
      });
    }
    return entries;
  }

  function randomOffsets(): SourceOffsets {
    const span = (width: number, digits: number) => Math.round((random() * 2 - 1) * width * 10 ** digits) / 10 ** digits;
    return { Latitude: span(0.05, 4), Longitude: span(0.05, 4), Magnitude: span(0.2, 1) };
  }

  function requireEnabled() {
    if (!options.enabled()) throw new Error(translateText(TOOL_DISABLED));
  }

  function requireInput(value: unknown): TestInput {
    if (!isRecord(value)) throw new Error(translateText(INVALID_ACTION));
    const input = value as unknown as TestInput;
    const problem = validateTestInput(input);
    if (problem) throw new Error(problem);
    return input;
  }

  function liveEvent(eventId: unknown): MergedTestEvent {
    const event = typeof eventId === "string" ? merged(eventId) : null;
    if (!event || !isLive(event)) throw new Error(translateText(INVALID_ACTION));
    return event;
  }

  function generate(input: TestInput) {
    options.stopReplay?.();
    counter += 1;
    const id = `manual-eew-${now()}-${counter}`;
    events.set(id, entriesOf(id, input, null));
    while (events.size > MAX_TEST_EVENTS) {
      const oldest = events.keys().next().value as string;
      events.delete(oldest);
      timers.delete(oldest);
    }
    const shown = merged(id)!;
    if (shown.latitude !== null && shown.longitude !== null) options.startMapSimulation?.(shown.latitude, shown.longitude);
    setPicking(false);
    const cue = testCue(null, shown.record);
    if (cue) options.playCue(cue);
  }

  function update(eventId: unknown, input: TestInput) {
    const before = liveEvent(eventId);
    const number = Number(input.fields[reportNumberKey(input.provider)]);
    if (!(number > before.revision)) throw new Error(REPORT_NOT_HIGHER);
    events.set(before.id, entriesOf(before.id, input, events.get(before.id)!));
    const after = merged(before.id)!;
    if (!isLive(after)) timers.delete(before.id);
    const cue = testCue(before.record, after.record);
    if (cue) options.playCue(cue);
  }

  function cancel(eventId: unknown) {
    const event = typeof eventId === "string" ? events.get(eventId) : undefined;
    if (!event) throw new Error(translateText(INVALID_ACTION));
    timers.delete(eventId as string);
    const issued = new Date(now()).toISOString();
    for (const entry of event) {
      entry.testWarning = { ...entry.testWarning, messageType: "cancel", isFinal: true, issuedAt: issued, processedAt: issued, receivedAt: issued };
    }
    options.playCue("eew-cancel");
  }

  function automatic(command: Record<string, unknown>) {
    const { eventId, enabled, intervalSeconds } = command;
    if (typeof enabled !== "boolean" || typeof intervalSeconds !== "number" || !Number.isFinite(intervalSeconds)) {
      throw new Error(translateText(INVALID_AUTOMATIC));
    }
    const event = typeof eventId === "string" ? merged(eventId) : null;
    if (!enabled || !event || !isLive(event)) {
      if (typeof eventId === "string") timers.delete(eventId);
      return;
    }
    const seconds = intervalSeconds === 0 ? AUTOMATIC_DEFAULT_SECONDS : Math.min(60, Math.max(1, intervalSeconds));
    timers.set(event.id, { intervalMs: seconds * 1_000, dueAt: now() + seconds * 1_000 });
  }

  function randomUpdate(eventId: string) {
    const event = liveEvent(eventId);
    update(eventId, { ...event.input, fields: randomNextFields(event.provider, event.input.fields, now(), random) });
  }

  function setPicking(next: boolean) {
    if (picking === next) return;
    picking = next;
    options.map?.setPicking(next);
  }

  function pickLocation() {
    if (!options.map || !options.map.ready()) throw new Error(MAP_NOT_READY);
    setPicking(!picking);
    if (picking) options.focusMap?.();
  }

  function clearAll() {
    const had = events.size > 0 || timers.size > 0;
    events.clear();
    timers.clear();
    if (had) changed();
  }

  function runCommand(command: unknown) {
    if (!isRecord(command) || typeof command.action !== "string") throw new Error(translateText(INVALID_ACTION));
    switch (command.action) {
      case "generate":
        return generate(requireInput(command.input));
      case "update":
        return update(command.eventId, requireInput(command.input));
      case "random":
        return randomUpdate(String(command.eventId));
      case "final": {
        const event = liveEvent(command.eventId);
        const fields = nextReportFields(event.provider, event.input.fields, now());
        if ("isFinal" in fields) fields.isFinal = true;
        const input = { ...event.input, fields };
        return update(event.id, requireInput(input));
      }
      case "cancel":
        return cancel(command.eventId);
      case "clear":
        if (events.size > 0) options.playCue("eew-cancel");
        return clearAll();
      case "automatic":
        return automatic(command);
      case "pick-location":
        return pickLocation();
      default:
        throw new Error(UNSUPPORTED_ACTION);
    }
  }

  return {
    state() {
      const enabled = options.enabled();
      return {
        enabled,
        events: enabled ? [...events.keys()].map((id) => merged(id)!) : [],
        autoUpdatingIds: [...timers.keys()],
        pickedLocation: picked,
        pickingLocation: picking,
        locale: options.locale(),
      };
    },
    run(command) {
      requireEnabled();
      try {
        runCommand(command);
      } finally {
        changed();
      }
    },
    tick() {
      const at = now();
      let ran = false;
      for (const [id, timer] of [...timers]) {
        if (at < timer.dueAt) continue;
        timer.dueAt = at + timer.intervalMs;
        try {
          randomUpdate(id);
        } catch {
          timers.delete(id);
        }
        ran = true;
      }
      if (ran) changed();
    },
    mapClicked(latitude, longitude) {
      const at = now();
      if (!picking || at - lastPickAt < PICK_QUIET_MS) return;
      lastPickAt = at;
      picked = { latitude, longitude, revision: (picked?.revision ?? 0) + 1 };
      options.map?.setMarker(picked);
      setPicking(false);
      changed();
      options.openWindow?.();
    },
    clearAll,
  };
}
