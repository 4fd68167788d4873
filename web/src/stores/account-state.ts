// The account store's state: what it shows (refs, mirrored to other windows by
// the relay) and what it keeps to itself (the session token and the runs in
// flight), in one record its operations share; the user record as the service
// answers it; and the failure texts the store shows.

import { ref, type Ref } from "vue";
import type { SyncConflict } from "@/account/cloud-sync";

export const RESTORE_FAILED = "无法读取系统登录凭据，请检查系统凭据服务或重新登录";
export const RESTORE_UNVERIFIED = "暂时无法验证登录状态，已保留本机凭据，联网后将自动重试";
export const LOGIN_FAILED = "登录失败，请稍后重试";
export const CLEAR_FAILED = "本机凭据清理失败，已阻止自动恢复，请重新登录";

export interface AccountUser {
  id: string;
  qid: string;
  displayName: string;
  email: string;
  avatarDataUrl: string | null;
  createdAt: string;
  sessionLifetimeDays: number;
}

export interface AccountState {
  user: Ref<AccountUser | null>;
  initialized: Ref<boolean>;
  pending: Ref<boolean>;
  error: Ref<string | null>;
  // Signed in, but the service could not confirm the session yet.
  unconfirmed: Ref<boolean>;
  sessionGeneration: Ref<number>;
  lastRefreshAt: Ref<number>;
  avatarUrl: Ref<string | null>;
  syncEnabled: Ref<boolean>;
  syncing: Ref<boolean>;
  syncError: Ref<string | null>;
  lastSyncAt: Ref<string | null>;
  syncConflict: Ref<{ localUpdatedAt: string | null; cloudUpdatedAt: string } | null>;
  // "Later": the conflict stays (automatic sync waits) but its dialog closes.
  conflictPostponed: Ref<boolean>;

  // Outside the store's state on purpose: the relay mirrors state to other windows.
  sessionToken: string | null;
  rememberedConflict: SyncConflict | null;
  initializing: Promise<void> | null;
  loginCounter: number;
  syncRun: Promise<void> | null;
  avatarObjectUrl: string | null;
  avatarLoad: AbortController | null;
}

export function accountState(): AccountState {
  return {
    user: ref(null),
    initialized: ref(false),
    pending: ref(false),
    error: ref(null),
    unconfirmed: ref(false),
    sessionGeneration: ref(0),
    lastRefreshAt: ref(0),
    avatarUrl: ref(null),
    syncEnabled: ref(false),
    syncing: ref(false),
    syncError: ref(null),
    lastSyncAt: ref(null),
    syncConflict: ref(null),
    conflictPostponed: ref(false),
    sessionToken: null,
    rememberedConflict: null,
    initializing: null,
    loginCounter: 0,
    syncRun: null,
    avatarObjectUrl: null,
    avatarLoad: null,
  };
}

const LIMIT = 256;
export const boundedText = (value: unknown, limit = LIMIT) => (typeof value === "string" ? value.slice(0, limit) : "");

// A user record as the service answers it, bounded; null when it is not one.
function readUser(value: unknown): AccountUser | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  const id = typeof record.id === "number" && Number.isSafeInteger(record.id) ? String(record.id) : boundedText(record.id, 128);
  if (id === "") return null;
  const days = record.sessionLifetimeDays;
  return {
    id,
    qid: typeof record.qid === "number" ? String(record.qid) : boundedText(record.qid, 64),
    displayName: boundedText(record.displayName, 80),
    email: boundedText(record.email, 254),
    avatarDataUrl: typeof record.avatarDataUrl === "string" ? record.avatarDataUrl.slice(0, 3 * 1024 * 1024) : null,
    createdAt: boundedText(record.createdAt, 64),
    sessionLifetimeDays: typeof days === "number" && [1, 7, 30, 90].includes(days) ? days : 30,
  };
}

export function userOf(answer: unknown): AccountUser {
  const user = readUser((answer as { user?: unknown } | null)?.user);
  if (!user) throw new Error(LOGIN_FAILED);
  return user;
}
