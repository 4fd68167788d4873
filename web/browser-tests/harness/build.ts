// The generic harness page several test files share, as a copy of its own for
// the calling file (harness/copy.ts).

import { copyHarnessPage } from "./copy";

export function buildHarness(): Promise<string> {
  return copyHarnessPage("harness");
}
