// The DMDATA settings' rules: the closed tables (classes, lines, states), how
// the account's usage decides whether a class is subscribed, and which text
// each failure code shows in the card and in the connection manager.
import { translateText, type TextKey } from "@/i18n/text-tables";
import { oneOf } from "@/preferences/value-rules";

export const DMDATA_CLASSES = ["telegram.earthquake", "eew.forecast", "eew.warning", "eew.realtime"] as const;
type DmdataClass = (typeof DMDATA_CLASSES)[number];

export const DMDATA_LINES = ["auto", "tokyo", "osaka", "ws001", "ws002", "ws003", "ws004"] as const;

const DMDATA_STATES = ["disconnected", "connecting", "connected", "reconnecting", "error"] as const;

const isOneOf = <T extends string>(value: string, allowed: readonly T[]): value is T => (allowed as readonly string[]).includes(value);

const NAMED_LINES = ["auto", "tokyo", "osaka"] as const;

const classKey = (classification: DmdataClass): TextKey => `dmdataSettings.class.${classification}`;
const lineKey = (line: (typeof NAMED_LINES)[number]): TextKey => `dmdataSettings.line.${line}`;
const stateKey = (state: (typeof DMDATA_STATES)[number]): TextKey => `dmdataSettings.state.${state}`;

export const classLabel = (classification: string): string =>
  isOneOf(classification, DMDATA_CLASSES) ? translateText(classKey(classification)) : classification;

export const lineLabel = (line: string): string => (isOneOf(line, NAMED_LINES) ? translateText(lineKey(line)) : line);

export const stateLabel = (state: string): string => translateText(stateKey(oneOf(state, DMDATA_STATES, "error")));

// ---------------------------------------------------------------- usage

interface DmdataContract {
  classification: string;
  planName: string;
  isValid: boolean;
  connectionCounts: number;
}

export interface DmdataSocket {
  id: number;
  status: string;
  appName: string | null;
  classifications: string[];
  server: string | null;
  start: string | null;
  ping: string | null;
}

interface DmdataUsage {
  contracts: DmdataContract[] | null;
  sockets: DmdataSocket[] | null;
  connectionLimit: number | null;
  contractsError: string | null;
  socketsError: string | null;
  updatedAt: string | null;
}

const MAX_USAGE_ENTRIES = 512;
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value.slice(0, 256) : null);
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);

function readContract(value: unknown): DmdataContract | null {
  if (!isRecord(value) || typeof value.classification !== "string") return null;
  return {
    classification: value.classification.slice(0, 128),
    planName: text(value.planName) ?? value.classification.slice(0, 128),
    isValid: value.isValid === true,
    connectionCounts: count(value.connectionCounts),
  };
}

function readSocket(value: unknown): DmdataSocket | null {
  if (!isRecord(value) || typeof value.id !== "number" || !Number.isFinite(value.id)) return null;
  return {
    id: value.id,
    status: text(value.status) ?? "",
    appName: text(value.appName),
    classifications: Array.isArray(value.classifications)
      ? value.classifications.filter((item): item is string => typeof item === "string").slice(0, 16)
      : [],
    server: text(value.server),
    start: text(value.start),
    ping: text(value.ping),
  };
}

// The answer of "usage" as shown: lists bounded, unreadable entries dropped.
export function readDmdataUsage(answer: unknown): DmdataUsage | null {
  if (!isRecord(answer)) return null;
  const list = <T>(value: unknown, read: (item: unknown) => T | null): T[] | null =>
    Array.isArray(value) ? value.slice(0, MAX_USAGE_ENTRIES).map(read).filter((item): item is T => item !== null) : null;
  return {
    contracts: list(answer.contracts, readContract),
    sockets: list(answer.sockets, readSocket),
    connectionLimit: typeof answer.connectionLimit === "number" && Number.isFinite(answer.connectionLimit) ? answer.connectionLimit : null,
    contractsError: text(answer.contractsError),
    socketsError: text(answer.socketsError),
    updatedAt: text(answer.updatedAt),
  };
}

type Subscription = "subscribed" | "unsubscribed" | "unknown";

// Subscribed with a valid contract; not subscribed when the contracts were read
// and none of this class is valid; otherwise undetermined.
export function subscriptionOf(usage: DmdataUsage | null, classification: string): Subscription {
  const contracts = usage?.contracts;
  if (!contracts || usage?.contractsError) return "unknown";
  return contracts.some((contract) => contract.classification === classification && contract.isValid) ? "subscribed" : "unsubscribed";
}

// The selected classes the account is known not to hold; none while a new key
// is typed (the usage belongs to the saved key).
export function unsubscribedClasses(selected: readonly string[], usage: DmdataUsage | null, newKeyTyped: boolean): string[] {
  if (newKeyTyped) return [];
  return DMDATA_CLASSES.filter((classification) => selected.includes(classification) && subscriptionOf(usage, classification) === "unsubscribed");
}

export function refusalText(classes: readonly string[]): string {
  return translateText("dmdataSettings.refused", { classes: classes.map(classLabel).join("、") });
}

// Valid contracts outside the four classes, with the connections they add.
export function extraContracts(usage: DmdataUsage | null): DmdataContract[] {
  return (usage?.contracts ?? []).filter(
    (contract) => contract.isValid && !(DMDATA_CLASSES as readonly string[]).includes(contract.classification),
  );
}

export function remainingConnections(usage: DmdataUsage | null): number | null {
  if (!usage || usage.connectionLimit === null || !usage.sockets) return null;
  return Math.max(0, usage.connectionLimit - usage.sockets.length);
}

// ---------------------------------------------------------------- error texts

const CARD_CODES = [
  "other",
  "native_required",
  "missing_key",
  "invalid_key",
  "invalid_config",
  "credential_store",
  "config_store",
  "http_400",
  "http_401",
  "http_402",
  "http_403",
  "http_409",
  "http_429",
  "ws_4409",
  "heartbeat_timeout",
  "disconnected",
  "network",
  "native_unavailable",
] as const;
const cardErrorKey = (code: (typeof CARD_CODES)[number]): TextKey => `dmdataSettings.error.${code}`;

export function errorCode(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === "string" ? reason : "";
}

export function cardErrorText(code: string): string {
  return translateText(cardErrorKey(oneOf(code, CARD_CODES, "other")));
}

export type ManagerOperation = "contracts" | "sockets" | "close";
const OPERATION_RIGHTS: Record<ManagerOperation, string> = {
  contracts: "contract.list",
  sockets: "socket.list",
  close: "socket.close",
};
const MANAGER_CODES = ["other", "missing_key", "http_401", "http_429", "network", "refresh_required", "incomplete_list", "invalid_response"] as const;
const operationKey = (operation: ManagerOperation): TextKey => `dmdataSettings.manager.operation.${operation}`;
const managerErrorKey = (code: (typeof MANAGER_CODES)[number]): TextKey => `dmdataSettings.manager.error.${code}`;

export function managerErrorText(code: string, operation: ManagerOperation, refreshedBefore: boolean): string {
  let shown: string;
  if (code === "http_403") {
    shown = translateText("dmdataSettings.manager.forbidden", {
      operation: translateText(operationKey(operation)),
      right: OPERATION_RIGHTS[operation],
    });
  } else {
    shown = translateText(managerErrorKey(oneOf(code, MANAGER_CODES, "other")));
  }
  return refreshedBefore ? shown + translateText("dmdataSettings.manager.stale") : shown;
}

// Local date and time on a 24-hour clock; "—" when absent or unreadable.
export function localDateTime(iso: string | null | undefined): string {
  const ms = iso ? Date.parse(iso) : Number.NaN;
  if (!Number.isFinite(ms)) return "—";
  const date = new Date(ms);
  const pad = (value: number) => String(value).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}
