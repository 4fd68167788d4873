// The harness page for one test file: a copy of the build the suite's global
// set-up made once (several files use the same page), which the file may change
// and delete. Without that build (a run without the set-up) it builds its own.

import { cpSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inject } from "vitest";
import { compileHarness } from "./compile";

export async function buildHarness(): Promise<string> {
  const built = inject("harnessBuild");
  if (!built) return compileHarness();
  const outDir = mkdtempSync(join(tmpdir(), "quorvel-harness-"));
  cpSync(built, outDir, { recursive: true });
  return outDir;
}
