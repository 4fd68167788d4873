// The main window's client of the maker's self-detection service: polls the
// current events, keeps them in the cloud store, announces new revisions once,
// hides events an official warning explains, and tells the back end what is
// shown ("self-detected-presented"). Everything it talks to is passed in, so
// the whole road runs against a scripted service in tests.
//
// Single page thread. A generation counter plus the poller's abort signal make
// a poll that finishes after a stop, a replay start or a reconnect a no-op.

import type { EewNoticeFields } from "@/eew/eew-alerts";
import type { PageEvents } from "@/platform/contracts";
import { readStreamWithin } from "@/platform/bounded-text";
import { createPoller, type Poller } from "@/platform/poller";
import type { EvidenceBundle, HypEvent, OfficialReference } from "@/seismic/hypocentre/records";
import { isValidOfficialReference } from "@/seismic/hypocentre/evidence-bundle";
import { attachProvenance, correctedEvents, evidenceMap, provenanceCorrections, type EvidenceCheck } from "./association";
import { CloudStore, type CloudReport } from "./cloud-store";
import {
  readSelfDetectedSnapshot,
  SELF_DETECTED_ID_PREFIX,
  type SelfDetectedEvent,
  type SelfDetectedProvenance,
} from "./self-detected-schema";
import { withTimeout } from "@/platform/bounded-fetch";
import { createTimer, type Timer } from "@/platform/timers";

const POLL_INTERVAL_MS = 2_000;
const PRESENT_INTERVAL_MS = 2_000;
const POLL_TIMEOUT_MS = 8_000;
const ASSOCIATION_TIMEOUT_MS = 2_000;
export const MAX_SNAPSHOT_BYTES = 3_500_000;
const MAX_ASSOCIATION_BYTES = 2_500_000;
const STALE_AFTER_MS = 10_000;
const SHOWN_WINDOW_MS = 15_000;

const CURRENT_PATH = "/api/v1/quorvel-eew/current";
const ASSOCIATION_PATH = "/api/v1/quorvel-eew/association-v2";
const SNAPSHOT_MEDIA_TYPE = "application/vnd.quorvel.eew-with-evidence+json";

const INVALID_SNAPSHOT = "Invalid self-detection snapshot";
const SNAPSHOT_TOO_LARGE = "Self-detection feed: response too large";
const SELF_DETECTED_LABEL = "雀维自感测";
const SELF_DETECTED_ATTENTION = "有新的雀维自感测";

export type PresentedPayload = PageEvents["self-detected-presented"];

interface SelfDetectionPresenter {
  present(events: HypEvent[], references: Iterable<OfficialReference>, now: number): HypEvent[];
  cancel(referenceId: string): void;
}

// What the page is doing that keeps the live cloud events off the map.
export interface SelfDetectionConditions {
  replay: boolean;
  archive: boolean;
  simulation: boolean;
  online: boolean;
  // Start-up of the page has finished.
  ready: boolean;
}

export interface SelfDetectionView {
  // Visible reports, official supersession marked.
  shown: CloudReport[];
  // Shown reports an official warning does not hide.
  visible: CloudReport[];
  stale: boolean;
  lastError: string | null;
}

interface SelfDetectionDeps {
  fetch: typeof fetch;
  // Corrected clock, Unix ms.
  now(): number;
  baseUrl(): string;
  // `self_detected_history`; null where the back end keeps none (Web Preview).
  history(): Promise<unknown>;
  send(payload: PresentedPayload): unknown;
  notify(body: string, notice: EewNoticeFields): unknown;
  raiseAttention(label: string): void;
  playCue(cue: "hyp-new" | "eew-final"): void;
  reveal(): unknown;
  presenter: SelfDetectionPresenter;
  evidenceCheck: EvidenceCheck;
  // A local automatic-hypocentre event already stands for this report.
  hiddenBehindLocal(report: CloudReport): boolean;
  conditions(): SelfDetectionConditions;
  onView?(view: SelfDetectionView): void;
}

// The fields of an official EEW record that make it a reference.
export interface OfficialRecord {
  // The issuer, by name or as the feed's source record.
  source: string | { id: string };
  sourceEventId: string;
  messageType: string;
  issuedAt: string;
  receivedAt: string;
  originAt?: string | null;
  isTest: boolean;
  calculationMethod: string | null;
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  magnitude: number | null;
  expiresAt?: string | null;
}

export interface SelfDetectionClient {
  stop(notify?: boolean): void;
  // The replay state or connectivity may have changed (also checked at every
  // presentation): a change starts a new generation.
  conditionsChanged(): void;
  // The current EEW section of the warning pipeline.
  observeEewSection(section: { data: OfficialRecord | null } | null): void;
  view(): SelfDetectionView;
}

class FeedError extends Error {}

// Runs a courtesy call to the back end at once; its failure changes nothing here.
function fire(call: () => unknown): void {
  try {
    const result = call();
    if (result instanceof Promise) result.catch(() => undefined);
  } catch {
    // The page's own lists stand without it.
  }
}

// The announcement body: "雀维自感测 · 第 <n> 报", then epicentre and magnitude.
export function announcementBody(report: CloudReport): string {
  const epicenter = report.event.publishedLocation?.epicenter ?? "";
  const magnitude = report.event.magnitude;
  const shown = magnitude === null ? "震级未知" : `M${Number.isInteger(magnitude) ? magnitude.toFixed(1) : String(magnitude)}`;
  return `${SELF_DETECTED_LABEL} · 第 ${report.reportNumber} 报\n${epicenter} · ${shown}`;
}

function noticeStatus(report: CloudReport): EewNoticeFields["status"] {
  if (report.cue === "eew-cancel") return "cancel";
  return report.cue === "eew-final" ? "final" : "update";
}

// A JSON body within `limit` bytes; the rest of an oversized body is cancelled unread.
export async function readJsonWithin(response: Response, limit: number, tooLarge: string): Promise<unknown> {
  if (!response.body) throw new FeedError(INVALID_SNAPSHOT);
  const bytes = await readStreamWithin(response.body, limit);
  if (bytes === null) throw new FeedError(tooLarge);
  try {
    return JSON.parse(new TextDecoder().decode(bytes)) as unknown;
  } catch {
    throw new FeedError(INVALID_SNAPSHOT);
  }
}

// A fetch bounded by its own time-out and by the poll's abort signal.
async function fetchWithin(
  fetcher: typeof fetch,
  url: string,
  init: RequestInit,
  timeoutMs: number,
  signal: AbortSignal,
  read: (response: Response) => Promise<unknown>,
): Promise<unknown> {
  return withTimeout(timeoutMs, signal, async (own) => read(await fetcher(url, { ...init, signal: own })));
}

// Official warning reference of a usable EEW record, or null.
function officialReference(record: OfficialRecord, now: number): OfficialReference | null {
  if (record.isTest || record.messageType !== "new" && record.messageType !== "update") return null;
  if (record.calculationMethod === "plum" || record.latitude === null || record.longitude === null) return null;
  const originAt = record.originAt === null || record.originAt === undefined ? null : Date.parse(record.originAt);
  const issuedAt = Date.parse(record.issuedAt);
  const receivedAt = Date.parse(record.receivedAt);
  if (originAt === null || !Number.isFinite(originAt) || !Number.isFinite(issuedAt)) return null;
  const expiresAt = record.expiresAt === null || record.expiresAt === undefined ? Number.NaN : Date.parse(record.expiresAt);
  const reference: OfficialReference = {
    id: officialReferenceId(record),
    latitude: record.latitude,
    longitude: record.longitude,
    originAt,
    issuedAt,
    ...(Number.isFinite(receivedAt) ? { receivedAt } : {}),
    magnitude: record.magnitude,
    depthKm: record.depthKm,
    expiresAt: Number.isFinite(expiresAt) ? expiresAt : originAt + 1_200_000,
  };
  return isValidOfficialReference(reference, now) ? reference : null;
}

function officialReferenceId(record: OfficialRecord): string {
  const source = typeof record.source === "string" ? record.source : record.source.id;
  return `official:${source}:${record.sourceEventId}`;
}

// One client's state, shared by its operations below.
interface SelfDetectionState {
  deps: SelfDetectionDeps;
  store: CloudStore;
  references: Map<string, OfficialReference>;
  started: boolean;
  stopped: boolean;
  // Bumped when the replay state or connectivity changes: older polls are dropped.
  generation: number;
  lastSuccess: number | null;
  stale: boolean;
  lastError: string | null;
  corrections: Map<string, SelfDetectedProvenance> | null;
  evidence: Map<string, EvidenceBundle>;
  events: SelfDetectedEvent[];
  hidden: Array<{ id: string; revision: number }>;
  shown: CloudReport[];
  visible: CloudReport[];
  windowTimer: Timer;
  lastConditions: SelfDetectionConditions;
  poller: Poller;
  presenter: Poller;
}

function viewOf(state: SelfDetectionState): SelfDetectionView {
  return { shown: state.shown, visible: state.visible, stale: state.stale, lastError: state.lastError };
}

function dropExpiredReferences(state: SelfDetectionState, now: number): void {
  for (const [id, reference] of state.references) {
    if (reference.expiresAt <= now || !isValidOfficialReference(reference, now)) state.references.delete(id);
  }
}

function present(state: SelfDetectionState): void {
  const { deps } = state;
  const now = deps.now();
  const conditions = deps.conditions();
  if (state.lastSuccess === null || now - state.lastSuccess >= STALE_AFTER_MS || !conditions.online) state.stale = true;
  dropExpiredReferences(state, now);
  const reports = state.store.snapshot(now).map((report) => attachProvenance(report, state.corrections, state.evidence));
  const presented = deps.presenter.present(
    reports.map((report) => report.event),
    state.references.values(),
    now,
  );
  const marked = reports.map((report, index) => ({ ...report, event: presented[index] ?? report.event }));
  const superseded = (report: CloudReport) => report.event.supersededBy !== null && report.event.supersededBy !== undefined;
  state.hidden = marked.filter(superseded).map((report) => ({ id: report.event.id.slice(SELF_DETECTED_ID_PREFIX.length), revision: report.event.revision }));
  const blocked =
    !state.started ||
    state.stopped ||
    conditions.replay ||
    conditions.archive ||
    conditions.simulation ||
    state.lastSuccess === null ||
    now - state.lastSuccess >= SHOWN_WINDOW_MS;
  state.shown = blocked ? [] : marked;
  state.visible = state.shown.filter((report) => !superseded(report));
  deps.onView?.(viewOf(state));
}

function send(state: SelfDetectionState): void {
  if (state.stopped) return;
  const enabled = state.started && !state.deps.conditions().replay;
  const payload: PresentedPayload = enabled
    ? { enabled, events: state.events, hiddenIds: state.hidden.map((entry) => entry.id), hiddenRevisions: state.hidden }
    : { enabled: false };
  fire(() => state.deps.send(payload));
}

function clearLists(state: SelfDetectionState): void {
  state.store.clear();
  state.corrections = null;
  state.evidence = new Map();
  state.events = [];
  state.hidden = [];
  state.shown = [];
  state.visible = [];
}

async function fetchSnapshot(deps: SelfDetectionDeps, signal: AbortSignal): Promise<{ body: unknown }> {
  const body = await fetchWithin(
    deps.fetch,
    `${deps.baseUrl()}${CURRENT_PATH}`,
    { method: "GET", headers: { Accept: SNAPSHOT_MEDIA_TYPE } },
    POLL_TIMEOUT_MS,
    signal,
    async (response) => {
      if (!response.ok) {
        await response.body?.cancel().catch(() => undefined);
        throw new FeedError(`Self-detection feed: ${response.status}`);
      }
      // The evidence media type and plain JSON get the same cap: no body is read unbounded.
      return readJsonWithin(response, MAX_SNAPSHOT_BYTES, SNAPSHOT_TOO_LARGE);
    },
  );
  return { body };
}

async function fetchAssociation(deps: SelfDetectionDeps, signal: AbortSignal): Promise<unknown> {
  try {
    return await fetchWithin(
      deps.fetch,
      `${deps.baseUrl()}${ASSOCIATION_PATH}`,
      { method: "GET", credentials: "omit" },
      ASSOCIATION_TIMEOUT_MS,
      signal,
      async (response) => {
        if (!response.ok) throw new FeedError("association");
        return readJsonWithin(response, MAX_ASSOCIATION_BYTES, "association");
      },
    );
  } catch {
    return null;
  }
}

function announce(state: SelfDetectionState, reports: CloudReport[]): void {
  const { deps } = state;
  for (const report of reports) {
    if (!state.visible.some((entry) => entry.event.id === report.event.id) || deps.hiddenBehindLocal(report)) continue;
    const expiresAt = report.event.publishedLocation?.expiresAt;
    fire(() =>
        deps.notify(announcementBody(report), {
          source: "self-detected",
          eventId: report.event.id,
          revision: report.reportNumber,
          issuedAt: report.reportedAt,
          status: noticeStatus(report),
          isTest: false,
          expiresAt: typeof expiresAt === "number" ? expiresAt : null,
        }),
    );
    deps.raiseAttention(SELF_DETECTED_ATTENTION);
    if (report.cue === "hyp-new" || report.cue === "eew-final") deps.playCue(report.cue);
    fire(() => deps.reveal());
  }
}

const isCurrent = (state: SelfDetectionState, own: number, signal: AbortSignal) =>
  !state.stopped && own === state.generation && !signal.aborted && !state.deps.conditions().replay;

// The snapshot and its association: inside the snapshot's answer, or asked for apart when it carries cloud events.
async function readSnapshot(state: SelfDetectionState, own: number, signal: AbortSignal): Promise<{ snapshot: NonNullable<ReturnType<typeof readSelfDetectedSnapshot>>; association: unknown } | null> {
  const { body } = await fetchSnapshot(state.deps, signal);
  if (!isCurrent(state, own, signal)) return null;
  const wrapped = typeof body === "object" && body !== null && "current" in body && "association" in body;
  const snapshot = readSelfDetectedSnapshot(wrapped ? (body as { current: unknown }).current : body);
  if (!snapshot) throw new FeedError(INVALID_SNAPSHOT);
  let association: unknown = wrapped ? (body as { association: unknown }).association : null;
  if (!wrapped && snapshot.events.some((event) => event.provenance === "quorvel-cloud")) {
    association = await fetchAssociation(state.deps, signal);
    if (!isCurrent(state, own, signal)) return null;
  }
  return { snapshot, association };
}

async function poll(state: SelfDetectionState, signal: AbortSignal): Promise<void> {
  const { deps } = state;
  const conditions = deps.conditions();
  if (!state.started || state.stopped || conditions.replay || conditions.archive || !conditions.online || !conditions.ready) return;
  const own = state.generation;
  try {
    const read = await readSnapshot(state, own, signal);
    if (!read) return;
    const { snapshot, association } = read;
    const now = deps.now();
    state.corrections = provenanceCorrections(association, snapshot.events, now);
    state.evidence = evidenceMap(association, snapshot.events, deps.evidenceCheck, now);
    state.events = correctedEvents(snapshot.events, state.corrections);
    const announced = state.store.ingest(snapshot.events, now, true);
    state.lastSuccess = now;
    state.stale = false;
    state.lastError = null;
    state.windowTimer.start(SHOWN_WINDOW_MS, () => present(state));
    present(state);
    send(state);
    announce(state, announced);
  } catch (error) {
    if (!isCurrent(state, own, signal)) return;
    state.lastError = error instanceof FeedError ? error.message : error instanceof Error ? error.message : String(error);
    state.stale = true;
    present(state);
  }
}

// Starts a new generation when the replay state or connectivity changed; true then.
function conditionsChanged(state: SelfDetectionState): boolean {
  const next = state.deps.conditions();
  const changed = next.replay !== state.lastConditions.replay || next.online !== state.lastConditions.online;
  state.lastConditions = next;
  if (!changed || !state.started || state.stopped) return false;
  newGeneration(state);
  return true;
}

function newGeneration(state: SelfDetectionState): void {
  state.generation += 1;
  state.poller.stop();
  const conditions = state.deps.conditions();
  if (conditions.replay) {
    clearLists(state);
    state.lastSuccess = null;
    state.stale = true;
  } else if (!conditions.online) {
    state.stale = true;
  }
  present(state);
  send(state);
  state.poller.start();
}

async function begin(state: SelfDetectionState): Promise<void> {
  const { deps } = state;
  try {
    const history = readSelfDetectedSnapshot(await deps.history());
    if (history && !state.stopped) state.store.ingest(history.events, deps.now(), false);
  } catch {
    // No history: the first poll fills the store.
  }
  if (state.stopped) return;
  state.started = true;
  present(state);
  send(state);
  state.poller.start();
}

function stop(state: SelfDetectionState, notify: boolean): void {
  if (state.stopped) return;
  if (notify) announceSelfDetectionOff(state.deps.send);
  state.stopped = true;
  state.started = false;
  state.generation += 1;
  state.poller.stop();
  state.presenter.stop();
  state.windowTimer.cancel();
  clearLists(state);
  state.lastSuccess = null;
  state.stale = true;
  state.deps.onView?.(viewOf(state));
}

function observeEewSection(state: SelfDetectionState, section: { data: OfficialRecord | null } | null): void {
  const record = section?.data;
  if (!record || state.stopped) return;
  const now = state.deps.now();
  const id = officialReferenceId(record);
  if (record.messageType === "cancel") {
    state.references.delete(id);
    state.deps.presenter.cancel(id);
  } else {
    const reference = officialReference(record, now);
    if (!reference) return;
    state.references.set(id, reference);
  }
  present(state);
  send(state);
}

export function startSelfDetection(deps: SelfDetectionDeps): SelfDetectionClient {
  const state: SelfDetectionState = {
    deps,
    store: new CloudStore(),
    references: new Map(),
    started: false,
    stopped: false,
    generation: 0,
    lastSuccess: null,
    stale: true,
    lastError: null,
    corrections: null,
    evidence: new Map(),
    events: [],
    hidden: [],
    shown: [],
    visible: [],
    windowTimer: createTimer(),
    lastConditions: deps.conditions(),
    poller: createPoller((signal) => poll(state, signal), { intervalMs: POLL_INTERVAL_MS, pauseWhenHidden: false }),
    presenter: createPoller(
      () => {
        if (!conditionsChanged(state)) present(state);
      },
      { intervalMs: PRESENT_INTERVAL_MS, pauseWhenHidden: false, startAtOnce: false },
    ),
  };
  state.presenter.start();
  void begin(state);

  return {
    stop: (notify = true) => stop(state, notify),
    conditionsChanged() {
      if (!conditionsChanged(state)) present(state);
    },
    observeEewSection: (section) => observeEewSection(state, section),
    view: () => viewOf(state),
  };
}

// Tells the back end no cloud events are shown; for when the client is not running.
export function announceSelfDetectionOff(send: (payload: PresentedPayload) => unknown): void {
  fire(() => send({ enabled: false }));
}
