// The page's DMDATA store: the connection status the back end reports, the
// recent telegrams read into reports, the EEW forecast grades, the catalogue
// entries of the earthquake telegrams, and the actions of `dmdata_request`.
//
// One store per page (module state). Listening starts with the first
// `useDmdata` user and stops with the last `dispose`. DMDATA exists only on the
// desktop: in Web Preview the store never listens, stays "disconnected", and
// every action throws "native_required".

import { computed, ref, shallowRef } from "vue";
import { isDesktopApp, listen, type Unlisten } from "@/platform/bridge";
import type { DmdataAction, DmdataConfig, DmdataStatus } from "@/platform/contracts";
import { dmdataRequest } from "@/platform/native";
import { buildDmdataCatalogue } from "./dmdata-catalogue";
import type { DmdataDelivery, DmdataReportRecord } from "./dmdata-types";
import { ForecastGradeStore, type ForecastGrades } from "./forecast-grades";
import { createGridAssembler } from "./grid-assembler";
import { gridByteLength } from "./intensity-grid";
import { readDmdataReport, UNSUPPORTED_BINARY } from "./report-reader";
import "./tsunami-telegrams";

const DMDATA_NATIVE_REQUIRED = "native_required";
const DMDATA_NATIVE_UNAVAILABLE = "native_unavailable";
const DMDATA_DECODE_ERROR = "decode_error";

const MAX_REPORTS = 100;
const MAX_REPORT_BYTES = 64 * 1024 * 1024;
const MAX_GRIDS = 3;
const MAX_READ_IDS = 2048;

export function defaultDmdataStatus(): DmdataStatus {
  return {
    config: { enabled: false, region: "auto", classifications: ["telegram.earthquake"] },
    hasKey: false,
    credentialRevision: 0,
    status: "disconnected",
    error: null,
    connectedHost: null,
    connectedAt: null,
    lastHeartbeatAt: null,
    lastReceivedAt: null,
    received: 0,
    socketId: null,
  };
}

type DmdataListener = (report: DmdataReportRecord, live: boolean) => void;

// ---------------------------------------------------------------- state

const status = shallowRef<DmdataStatus>(defaultDmdataStatus());
const reports = shallowRef<DmdataReportRecord[]>([]);
const decodeError = ref<string | null>(null);
const usage = shallowRef<unknown>(null);
const usageError = ref<string | null>(null);
const gradesVersion = ref(0);
const users = ref(0);

const grades = new ForecastGradeStore();
const assembler = createGridAssembler();
const readIds = new Set<string>();
const readOrder: string[] = [];
const listeners = new Set<DmdataListener>();
const credentialResetHooks = new Set<() => void>();
let knownRevision: number | null = null;
let unlisten: Unlisten | null = null;
let starting: Promise<void> | null = null;
let listenGeneration = 0;

export const dmdataState = {
  status: computed(() => status.value),
  reports: computed(() => reports.value),
  decodeError: computed(() => decodeError.value),
  usage: computed(() => usage.value),
  usageError: computed(() => usageError.value),
};

// ---------------------------------------------------------------- reading

function reportTime(report: DmdataReportRecord): number {
  const issued = report.issuedAt ? Date.parse(report.issuedAt) : Number.NaN;
  if (Number.isFinite(issued)) return issued;
  const received = Date.parse(report.delivery.receivedAt);
  return Number.isFinite(received) ? received : 0;
}

function reportBytes(report: DmdataReportRecord): number {
  const body = typeof report.delivery.body === "string" ? report.delivery.body.length : 0;
  return body * 2 + gridByteLength(report.grid);
}

// Newest first; the first 100 that fit the memory budget, with at most three grids.
function keptReports(list: DmdataReportRecord[]): DmdataReportRecord[] {
  const sorted = [...list].sort((a, b) => reportTime(b) - reportTime(a));
  const kept: DmdataReportRecord[] = [];
  let bytes = 0;
  let gridCount = 0;
  for (const report of sorted) {
    if (kept.length >= MAX_REPORTS) break;
    const size = reportBytes(report);
    if (bytes + size > MAX_REPORT_BYTES) continue;
    if (report.grid && gridCount >= MAX_GRIDS) continue;
    bytes += size;
    if (report.grid) gridCount++;
    kept.push(report);
  }
  return kept;
}

function rememberId(id: string): void {
  readIds.add(id);
  readOrder.push(id);
  while (readOrder.length > MAX_READ_IDS) readIds.delete(readOrder.shift()!);
}

interface IngestOptions {
  live: boolean;
  // Replayed history is read only when asked for (the tsunami history sync).
  acceptHistorical?: boolean;
}

// Reads a telegram into the list; null when it was skipped.
export function ingestDmdataTelegram(delivery: DmdataDelivery, options: IngestOptions): DmdataReportRecord | null {
  if (!delivery || typeof delivery.id !== "string" || delivery.id === "") return null;
  if (delivery.historical && !options.acceptHistorical) return null;
  if (readIds.has(delivery.id)) return null;
  rememberId(delivery.id);
  const report = readDmdataReport(delivery);
  if (grades.ingest(report)) gradesVersion.value++;
  if (delivery.format === "binary") {
    if (report.type === "IXAC41") {
      const assembled = assembler.ingest(delivery, Date.now());
      report.grid = assembled.grid;
      report.gridPending = assembled.pending;
      report.error = assembled.error;
    } else {
      report.error = UNSUPPORTED_BINARY;
    }
  }
  reports.value = keptReports([report, ...reports.value]);
  if (options.live) {
    status.value = { ...status.value, lastReceivedAt: delivery.receivedAt, received: status.value.received + 1 };
  }
  for (const listener of listeners) listener(report, options.live);
  return report;
}

export function isDmdataReportRead(id: string): boolean {
  return readIds.has(id);
}

// ---------------------------------------------------------------- status

export function applyDmdataStatus(next: DmdataStatus): void {
  const stored = status.value;
  if (!next.hasKey || next.credentialRevision !== stored.credentialRevision) {
    usage.value = null;
    usageError.value = null;
    for (const hook of credentialResetHooks) hook();
    const firstWithKey = next.hasKey && knownRevision === null;
    if (!firstWithKey) {
      grades.reset();
      gradesVersion.value++;
    }
  }
  knownRevision = next.hasKey ? next.credentialRevision : null;
  const { reports: replay, ...state } = next;
  status.value = state;
  for (const delivery of Array.isArray(replay) ? replay : []) ingestDmdataTelegram(delivery, { live: false });
}

// Called when the credential changes: the tsunami station cache and the like.
export function onDmdataCredentialReset(hook: () => void): () => void {
  credentialResetHooks.add(hook);
  return () => credentialResetHooks.delete(hook);
}

function configured(state: DmdataStatus, classification: string): boolean {
  return Array.isArray(state.config?.classifications) && state.config.classifications.includes(classification);
}

export const dmdataEarthquakeReportsConnected = computed(
  () => status.value.status === "connected" && configured(status.value, "telegram.earthquake"),
);

// The key of the tsunami history sync: present while somebody listens, a key is
// stored, the socket is connected and earthquake telegrams are configured.
export const dmdataTsunamiSyncKey = computed<[number, number | null, string | null] | null>(() => {
  const state = status.value;
  if (users.value === 0 || !state.hasKey || !dmdataEarthquakeReportsConnected.value) return null;
  return [state.credentialRevision, state.socketId, state.connectedAt];
});

export const dmdataCatalogue = computed(() => buildDmdataCatalogue(reports.value));

// ---------------------------------------------------------------- forecast grades

// What the grades of a warning revision are looked up by.
interface GradedWarning {
  source: { id: string } | null;
  rawSourceLabel: string;
  sourceEventId: string;
  revision: number;
  isTest: boolean;
  messageType: string;
}

function isDmdataWarning(record: GradedWarning): boolean {
  const sourceId = record.source?.id ?? "";
  return sourceId.startsWith("dmdata") || record.rawSourceLabel === "日本气象厅";
}

// The official JMA area grades of an early warning's current revision, or null.
export function dmdataForecastGrades(record: GradedWarning): ForecastGrades | null {
  void gradesVersion.value;
  const state = status.value;
  if (state.status !== "connected" || !(configured(state, "eew.forecast") || configured(state, "eew.warning"))) return null;
  if (record.isTest || record.messageType === "cancel" || record.messageType === "expire" || record.messageType === "test") {
    return null;
  }
  if (!isDmdataWarning(record)) return null;
  return grades.gradesOf(record.sourceEventId, record.revision);
}

// ---------------------------------------------------------------- listening

function onEvent(payload: unknown): void {
  if (!payload || typeof payload !== "object") return;
  const event = payload as { kind?: unknown; state?: DmdataStatus; report?: DmdataDelivery; error?: unknown };
  if (event.kind === "status" && event.state) applyDmdataStatus(event.state);
  else if (event.kind === "data" && event.report) ingestDmdataTelegram(event.report, { live: true });
  else if (event.kind === "decodeError") decodeError.value = typeof event.error === "string" && event.error ? event.error : DMDATA_DECODE_ERROR;
}

async function startListening(): Promise<void> {
  const generation = ++listenGeneration;
  try {
    const stop = await listen("quorvel-dmdata", onEvent);
    if (generation !== listenGeneration) {
      stop();
      return;
    }
    unlisten = stop;
    const answer = (await dmdataRequest("status")) as DmdataStatus;
    if (generation === listenGeneration) applyDmdataStatus(answer);
  } catch {
    if (generation === listenGeneration) {
      status.value = { ...status.value, status: "error", error: DMDATA_NATIVE_UNAVAILABLE };
    }
  }
}

function stopListening(): void {
  listenGeneration++;
  unlisten?.();
  unlisten = null;
  starting = null;
}

// Registers a user; `listener` first hears the stored reports (oldest first,
// not live), then every new one.
export function useDmdata(listener?: DmdataListener): { ready: Promise<void>; dispose: () => void } {
  users.value++;
  if (listener) {
    for (const report of [...reports.value].reverse()) listener(report, false);
    listeners.add(listener);
  }
  if (isDesktopApp() && !starting) starting = startListening();
  let disposed = false;
  return {
    ready: starting ?? Promise.resolve(),
    dispose: () => {
      if (disposed) return;
      disposed = true;
      if (listener) listeners.delete(listener);
      users.value--;
      if (users.value === 0) stopListening();
    },
  };
}

// ---------------------------------------------------------------- actions

async function request(action: DmdataAction, input: unknown): Promise<unknown> {
  if (!isDesktopApp()) throw new Error(DMDATA_NATIVE_REQUIRED);
  try {
    return await dmdataRequest(action, input);
  } catch (reason) {
    throw reason instanceof Error ? reason : new Error(String(reason));
  }
}

function forgetTelegrams(): void {
  reports.value = [];
  readIds.clear();
  readOrder.length = 0;
  assembler.clear();
  decodeError.value = null;
}

// "connect", "disconnect" or "forget"; answers the new status, which the store applies.
export async function dmdataAction(
  action: "connect" | "disconnect" | "forget",
  config?: DmdataConfig,
  apiKey?: string,
): Promise<DmdataStatus> {
  const input = config ? { config, ...(apiKey !== undefined ? { apiKey } : {}) } : null;
  const answer = (await request(action, input)) as DmdataStatus;
  if (action === "forget") forgetTelegrams();
  applyDmdataStatus(answer);
  return status.value;
}

let usageRequest: Promise<unknown> | null = null;

// The action "usage", one at a time.
export function refreshDmdataUsage(): Promise<unknown> {
  if (usageRequest) return usageRequest;
  usageRequest = request("usage", null)
    .then(
      (answer) => {
        usage.value = answer;
        usageError.value = null;
        return answer;
      },
      (reason: unknown) => {
        usageError.value = reason instanceof Error ? reason.message : String(reason);
        throw reason;
      },
    )
    .finally(() => (usageRequest = null));
  return usageRequest;
}

export async function closeDmdataSocket(socketId: number): Promise<DmdataStatus> {
  const answer = (await request("close_socket", { socketId })) as DmdataStatus;
  applyDmdataStatus(answer);
  return status.value;
}

// Tests: a fresh page.
export function resetDmdataStore(): void {
  stopListening();
  status.value = defaultDmdataStatus();
  forgetTelegrams();
  usage.value = null;
  usageError.value = null;
  grades.reset();
  gradesVersion.value = 0;
  users.value = 0;
  listeners.clear();
  credentialResetHooks.clear();
  knownRevision = null;
}
