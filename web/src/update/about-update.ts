// The settings window's about section: a check on request (answered by the
// main window) and an install started from the settings window itself.
//
// Contract:
// - `check()` answers the latest-version text when the record is not newer,
//   else the offer (both versions); a failure carries the check's own text,
//   else ABOUT_CHECK_FAILED.
// - `install(onProgress)` installs the offer the last check kept; once the
//   offer was cleared (`clear()`, or a later check that found none) it fails
//   with OFFER_EXPIRED. Only one install runs at a time.

import { APP_VERSION } from "@/platform/build-info";
import { checkForUpdate, installAppUpdate, isUpdateNewer, type VersionControlRecord } from "./update-client";
import { failureMessage } from "@/platform/transfer-failure";

export const UP_TO_DATE = "当前已是最新版本。";
export const OFFER_EXPIRED = "更新信息已失效，请重新检查。";
export const ABOUT_CHECK_FAILED = "检查更新失败。";
export const ABOUT_INSTALL_FAILED = "自动更新失败，请稍后重试。";
export const ABOUT_INSTALLING = "正在下载并校验更新…";
export const UPDATE_IN_PROGRESS = "更新正在进行中";

export type AboutCheckResult =
  | { kind: "latest"; text: string }
  | { kind: "offer"; currentVersion: string; latestVersion: string; record: VersionControlRecord };

const failure = (reason: unknown, fallback: string): Error =>
  new Error(failureMessage(reason, fallback));

export function createAboutUpdateFlow(check: (version: string) => Promise<VersionControlRecord> = checkForUpdate) {
  let offered: VersionControlRecord | null = null;
  let installing = false;

  return {
    async check(): Promise<AboutCheckResult> {
      let record: VersionControlRecord;
      try {
        record = await check(APP_VERSION);
      } catch (reason) {
        throw failure(reason, ABOUT_CHECK_FAILED);
      }
      if (!isUpdateNewer(record)) {
        offered = null;
        return { kind: "latest", text: UP_TO_DATE };
      }
      offered = record;
      return { kind: "offer", currentVersion: APP_VERSION, latestVersion: record.latestVersion, record };
    },
    clear(): void {
      offered = null;
    },
    async install(onProgress: (percent: number | null) => void): Promise<void> {
      if (installing) throw new Error(UPDATE_IN_PROGRESS);
      const record = offered;
      if (!record) throw new Error(OFFER_EXPIRED);
      installing = true;
      try {
        await installAppUpdate(record, onProgress);
      } catch (reason) {
        throw failure(reason, ABOUT_INSTALL_FAILED);
      } finally {
        installing = false;
      }
    },
    get installing(): boolean {
      return installing;
    },
  };
}
