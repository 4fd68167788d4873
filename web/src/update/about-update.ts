// The settings window's about section: a check on request (answered by the
// main window) and an install started from the settings window itself.
//
// Contract:
// - `check()` answers "latest" when the record is not newer, else the offer
//   (both versions); a failure carries the check's own text, else
//   "about.checkFailed".
// - `install(onProgress)` installs the offer the last check kept; once the
//   offer was cleared (`clear()`, or a later check that found none) it fails
//   with "about.offerExpired". Only one install runs at a time.

import { TextError } from "@/i18n/text-error";
import type { TextKey } from "@/i18n/text-tables";
import { APP_VERSION } from "@/platform/build-info";
import { checkForUpdate, installAppUpdate, isUpdateNewer, type VersionControlRecord } from "./update-client";
import { failureMessage } from "@/platform/transfer-failure";

const UPDATE_IN_PROGRESS = "更新正在进行中";

type AboutCheckResult =
  | { kind: "latest" }
  | { kind: "offer"; currentVersion: string; latestVersion: string; record: VersionControlRecord };

// The check's or the install's own failure, else the flow's own text.
function failure(reason: unknown, fallback: TextKey): Error {
  if (reason instanceof TextError) return reason;
  const message = failureMessage(reason, "");
  return message === "" ? new TextError(fallback) : new Error(message);
}

export function createAboutUpdateFlow(check: (version: string) => Promise<VersionControlRecord> = checkForUpdate) {
  let offered: VersionControlRecord | null = null;
  let installing = false;

  return {
    async check(): Promise<AboutCheckResult> {
      let record: VersionControlRecord;
      try {
        record = await check(APP_VERSION);
      } catch (reason) {
        throw failure(reason, "about.checkFailed");
      }
      if (!isUpdateNewer(record)) {
        offered = null;
        return { kind: "latest" };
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
      if (!record) throw new TextError("about.offerExpired");
      installing = true;
      try {
        await installAppUpdate(record, onProgress);
      } catch (reason) {
        throw failure(reason, "about.installFailed");
      } finally {
        installing = false;
      }
    },
    get installing(): boolean {
      return installing;
    },
  };
}
