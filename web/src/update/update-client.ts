// Asking the maker's account service which version is current, and handing an
// install to the back end.
//
// Contract:
// - `checkForUpdate` answers the version-control record, checked; in the
//   settings window the main window answers it ("check-update"). It fails with
//   UPDATE_CHECK_UNAVAILABLE when the service cannot be reached or refuses, and
//   with UPDATE_RECORD_INVALID when the answer is not a record. The answer is
//   read up to 256 KiB; the request is given up after 20 s.
// - `installAppUpdate` answers once the back end has started the installer and
//   asked the program to exit; its refusal texts reach the caller unchanged.

import { accountServiceBase } from "@/account/account-api";
import { readTextWithin } from "@/platform/bounded-text";
import { APP_VERSION } from "@/platform/build-info";
import { commandErrorText, createChannel, getRuntimeInfo, isDesktopApp, openExternalUrl } from "@/platform/bridge";
import type { InstallProgress } from "@/platform/contracts";
import { installAppUpdate as callInstallAppUpdate } from "@/platform/native";
import { serviceAddresses } from "@/platform/service-config";
import { relayToMainWindow, windowRole } from "@/platform/window-role";
import { useAccountStore } from "@/stores/account";
import { isVersionNewer, parseVersion } from "./versions";
import { pageFetch, withTimeout } from "@/platform/bounded-fetch";

export const UPDATE_CHECK_UNAVAILABLE = "暂时无法检查更新";
export const UPDATE_RECORD_INVALID = "服务器返回的版本信息无效";
export const UPDATE_PACKAGE_INCOMPLETE = "新版本尚未提供完整的安装包和校验值，请稍后重试";
const UPDATE_CHECK_TIMEOUT_MS = 20_000;
const UPDATE_RECORD_LIMIT = 256 * 1024;
const VERSION_CONTROL_PATH = "/v1/app/version-control";
export const CHECK_UPDATE_METHOD = "check-update";

export interface PlatformPackage {
  url: string;
  sha256: string;
}

export interface VersionControlRecord {
  allowedVersions: string[];
  latestVersion: string;
  updateUrl: string | null;
  updateSha256: string | null;
  updatedAt: string;
  linuxAppImage?: PlatformPackage | null;
  linuxDeb?: PlatformPackage | null;
  macosDmg?: PlatformPackage | null;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);

function platformPackage(value: unknown): PlatformPackage | null {
  if (!isRecord(value) || typeof value.url !== "string" || typeof value.sha256 !== "string") return null;
  return { url: value.url, sha256: value.sha256 };
}

// The record the service answered, or null when a required field is missing
// or of another kind. Optional fields of another kind count as absent.
export function readVersionControlRecord(value: unknown): VersionControlRecord | null {
  if (!isRecord(value)) return null;
  const { allowedVersions, latestVersion, updatedAt } = value;
  if (!Array.isArray(allowedVersions) || !allowedVersions.every((entry) => typeof entry === "string")) return null;
  if (typeof latestVersion !== "string" || parseVersion(latestVersion) === null) return null;
  if (typeof updatedAt !== "string") return null;
  const record: VersionControlRecord = {
    allowedVersions: [...(allowedVersions as string[])],
    latestVersion,
    updateUrl: textOrNull(value.updateUrl),
    updateSha256: textOrNull(value.updateSha256),
    updatedAt,
  };
  for (const key of ["linuxAppImage", "linuxDeb", "macosDmg"] as const) {
    if (Object.hasOwn(value, key)) record[key] = platformPackage(value[key]);
  }
  return record;
}

async function requestRecord(version: string, token: string | null): Promise<VersionControlRecord> {
  let base: string;
  try {
    base = accountServiceBase();
  } catch {
    throw new Error(UPDATE_CHECK_UNAVAILABLE);
  }
  const headers: Record<string, string> = {};
  if (token) headers.authorization = `Bearer ${token}`;
  const url = `${base}${VERSION_CONTROL_PATH}?${new URLSearchParams({ version })}`;
  let text: string | null;
  try {
    text = await withTimeout(UPDATE_CHECK_TIMEOUT_MS, undefined, async (signal) => {
      const response = await pageFetch(url, { headers, cache: "no-store", signal });
      if (!response.ok) throw new Error(UPDATE_CHECK_UNAVAILABLE);
      return readTextWithin(response, UPDATE_RECORD_LIMIT);
    });
  } catch {
    throw new Error(UPDATE_CHECK_UNAVAILABLE);
  }
  let parsed: unknown = null;
  try {
    parsed = text === null ? null : (JSON.parse(text) as unknown);
  } catch {
    // not JSON: invalid below
  }
  const record = readVersionControlRecord(parsed);
  if (!record) throw new Error(UPDATE_RECORD_INVALID);
  return record;
}

// `token` undefined: the current session's token (none when signed out).
export async function checkForUpdate(version: string = APP_VERSION, token?: string | null): Promise<VersionControlRecord> {
  if (windowRole() === "settings") {
    const answer = await relayToMainWindow("settings", CHECK_UPDATE_METHOD, { version });
    const record = readVersionControlRecord(answer);
    if (!record) throw new Error(UPDATE_RECORD_INVALID);
    return record;
  }
  const session = token === undefined ? useAccountStore().currentToken() : token;
  return requestRecord(version, session);
}

export function isUpdateNewer(record: VersionControlRecord, current: string = APP_VERSION): boolean {
  return isVersionNewer(record.latestVersion, current);
}

// Whole percent of a progress pair, or null while the total is unknown.
export function progressPercent([received, total]: InstallProgress): number | null {
  if (total === null || total === 0 || !Number.isFinite(total) || !Number.isFinite(received)) return null;
  return Math.min(100, Math.floor((received / total) * 100));
}

const SHA256_HEX = /^[0-9a-fA-F]{64}$/;

export async function installAppUpdate(record: VersionControlRecord, onProgress: (percent: number | null) => void): Promise<void> {
  if (!isDesktopApp()) {
    await openExternalUrl(serviceAddresses.website);
    return;
  }
  const runtime = await getRuntimeInfo().catch(() => null);
  if (runtime?.platform === "windows" && (!record.updateUrl || !SHA256_HEX.test(record.updateSha256 ?? ""))) {
    throw new Error(UPDATE_PACKAGE_INCOMPLETE);
  }
  const channel = createChannel<InstallProgress>((pair) => {
    if (Array.isArray(pair) && pair.length === 2) onProgress(progressPercent(pair));
  });
  try {
    await callInstallAppUpdate(record.latestVersion, channel);
  } catch (reason) {
    throw new Error(commandErrorText(reason, "自动更新失败，请稍后重试。"));
  }
}
