// The harness page (browser-tests/<folder>/index.html) one test file serves:
// a fresh folder with that page's index.html (and public files) at its root and
// the assets beside it, copied from the build of every harness page that the
// suite's global set-up provides (harness/pages.ts). A copy takes a moment,
// where a build of the pages takes minutes on a loaded machine; the file may
// change and delete what is in its copy, and removes it.

import { cpSync, existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inject } from "vitest";

export async function copyHarnessPage(folder: string): Promise<string> {
  const built = inject("harnessPages");
  if (!built) throw new Error("no build of the harness pages: the browser suite's global set-up provides it");
  const page = join(built, folder);
  if (!existsSync(join(page, "index.html"))) throw new Error(`${built} holds no ${folder} page: build the harness pages again`);
  const outDir = mkdtempSync(join(tmpdir(), `quorvel-${folder}-`));
  cpSync(page, outDir, { recursive: true });
  cpSync(join(built, "assets"), join(outDir, "assets"), { recursive: true });
  return outDir;
}
