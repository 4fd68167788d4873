// One run of the account's cloud synchronisation of settings.
//
// Contract (`synchronizeSettings`):
// 1. reads the local preferences and the account's synced settings;
// 2. a remembered conflict that no longer matches (another token, another
//    cloud time, other local content) drops the caller's choice;
// 3. no cloud time yet: the local part is uploaded, merged into the cloud
//    settings (a token the cloud's weather part holds stays as it is);
// 4. same content: the local sync time becomes the cloud time;
// 5. otherwise: choice "local" uploads; choice "cloud", local settings never
//    synced and equal to the defaults, a local sync time older than the cloud
//    time, or a cloud unchanged since this device last synced with it (only
//    the local side changed: uploaded) settle it; anything else, and a local
//    change while the cloud part was being applied, answers a conflict.
// `isCurrent` is asked after every wait: a false answer ends the run with
// SYNC_STATE_CHANGED. Failures carry the service's message.

import { translateText } from "@/i18n/text-tables";
import {
  accountSyncFingerprint,
  accountSyncSettings,
  defaultAppPreferences,
  sortedJsonText,
  type AppPreferences,
} from "@/preferences/app-preferences-record";
import { APP_PREFERENCES_ERRORS } from "@/preferences/app-preferences-record";
import { normalizeWeatherPreferences } from "@/preferences/weather-preferences";

export const SYNC_FAILED = () => translateText("account.syncFailed");
const SYNC_STATE_CHANGED = () => translateText("account.syncStateChanged");
const INVALID_CLOUD_TIME = APP_PREFERENCES_ERRORS.invalidSyncTime;

export type SyncChoice = "local" | "cloud";

export interface CloudSettings {
  settings: Record<string, unknown>;
  updatedAt: string | null;
}

export interface SyncConflict {
  token: string;
  cloudUpdatedAt: string;
  localFingerprint: string;
  localUpdatedAt: string | null;
}

interface SyncDeps {
  token: string;
  readLocal(): Promise<AppPreferences>;
  readCloud(): Promise<CloudSettings>;
  upload(settings: Record<string, unknown>): Promise<CloudSettings>;
  // Applies the cloud part; answers false when the local part changed meanwhile.
  applyCloud(base: AppPreferences, cloudUpdatedAt: string, settings: Record<string, unknown>): Promise<boolean>;
  markSynced(cloudUpdatedAt: string): Promise<void>;
  isCurrent(): boolean;
  conflict: SyncConflict | null;
  // The cloud time this device last synced with, if known.
  lastSyncedCloudAt: string | null;
}

type SyncOutcome =
  | { kind: "uploaded"; cloudUpdatedAt: string | null }
  | { kind: "matched"; cloudUpdatedAt: string }
  | { kind: "applied"; cloudUpdatedAt: string }
  | { kind: "conflict"; conflict: SyncConflict };

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function checkCurrent(deps: SyncDeps): void {
  if (!deps.isCurrent()) throw new Error(SYNC_STATE_CHANGED());
}

// The cloud settings with the local part laid over them.
function mergedUpload(cloud: Record<string, unknown>, local: AppPreferences): Record<string, unknown> {
  const part = accountSyncSettings(local);
  const cloudWeather = isRecord(cloud.weather) ? cloud.weather : {};
  const keptTokens = Object.fromEntries(Object.entries(cloudWeather).filter(([key]) => /token/i.test(key)));
  const cloudUi = isRecord(cloud.ui) ? cloud.ui : {};
  return { ...cloud, weather: { ...part.weather, ...keptTokens }, ui: { ...cloudUi, ...part.ui } };
}

function cloudPart(settings: Record<string, unknown>, local: AppPreferences): string {
  // Compared on what the local side would hold after applying it.
  const own = accountSyncSettings(local);
  const ui = isRecord(settings.ui) ? settings.ui : {};
  const picked: Record<string, unknown> = {};
  for (const key of Object.keys(own.ui)) if (key in ui) picked[key] = ui[key];
  let weather: unknown = own.weather;
  if (settings.weather !== undefined) {
    try {
      weather = normalizeWeatherPreferences(settings.weather);
    } catch {
      weather = settings.weather;
    }
  }
  return sortedJsonText({ weather, ui: { ...own.ui, ...picked } });
}

function localPart(local: AppPreferences): string {
  return sortedJsonText(accountSyncSettings(local));
}

function equalsDefaults(local: AppPreferences): boolean {
  return accountSyncFingerprint(local) === accountSyncFingerprint(defaultAppPreferences());
}

function timeOf(text: string | null | undefined): number | null {
  if (typeof text !== "string") return null;
  const at = Date.parse(text);
  return Number.isNaN(at) ? null : at;
}

export async function synchronizeSettings(deps: SyncDeps, choice?: SyncChoice): Promise<SyncOutcome> {
  const [local, cloud] = await Promise.all([deps.readLocal(), deps.readCloud()]);
  checkCurrent(deps);
  if (cloud.updatedAt !== null && timeOf(cloud.updatedAt) === null) throw new Error(INVALID_CLOUD_TIME);
  const fingerprint = accountSyncFingerprint(local);
  const remembered = deps.conflict;
  if (
    choice !== undefined &&
    (!remembered || remembered.token !== deps.token || remembered.cloudUpdatedAt !== cloud.updatedAt || remembered.localFingerprint !== fingerprint)
  ) {
    choice = undefined;
  }
  const upload = async (): Promise<SyncOutcome> => {
    const saved = await deps.upload(mergedUpload(cloud.settings, local));
    checkCurrent(deps);
    if (saved.updatedAt !== null && timeOf(saved.updatedAt) === null) throw new Error(INVALID_CLOUD_TIME);
    if (saved.updatedAt !== null) await deps.markSynced(saved.updatedAt);
    return { kind: "uploaded", cloudUpdatedAt: saved.updatedAt };
  };
  if (cloud.updatedAt === null) return upload();
  const cloudAt = cloud.updatedAt;
  if (localPart(local) === cloudPart(cloud.settings, local)) {
    await deps.markSynced(cloudAt);
    return { kind: "matched", cloudUpdatedAt: cloudAt };
  }
  if (choice === "local") return upload();
  const localAt = timeOf(local.accountSyncUpdatedAt);
  const takeCloud =
    choice === "cloud" ||
    (local.accountSyncUpdatedAt === undefined && equalsDefaults(local)) ||
    (localAt !== null && localAt < (timeOf(cloudAt) as number));
  const conflict: SyncConflict = {
    token: deps.token,
    cloudUpdatedAt: cloudAt,
    localFingerprint: fingerprint,
    localUpdatedAt: local.accountSyncUpdatedAt ?? null,
  };
  if (takeCloud) {
    const applied = await deps.applyCloud(local, cloudAt, cloud.settings);
    checkCurrent(deps);
    return applied ? { kind: "applied", cloudUpdatedAt: cloudAt } : { kind: "conflict", conflict };
  }
  if (deps.lastSyncedCloudAt === cloudAt) return upload();
  return { kind: "conflict", conflict };
}
