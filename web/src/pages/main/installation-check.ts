// Whether this installation was used before: a stored preferences record
// means it was. Started once by the page's entry; a failing check counts as
// used before.

import { loadAppPreferences } from "@/platform/native";

let check: Promise<boolean> | null = null;

export function installationUsedBefore(): Promise<boolean> {
  check ??= loadAppPreferences().then(
    (record) => record !== null,
    () => true,
  );
  return check;
}
