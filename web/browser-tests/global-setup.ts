// Provides the build of every harness page (harness/pages.ts) to the whole
// browser suite; each file serves its own copy of the page it uses
// (harness/copy.ts). The CMake build makes it beforehand and names it in
// QUORVEL_HARNESS_PAGES; without that (a run by hand) it is built here, once.

import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { TestProject } from "vitest/node";
import { buildHarnessPages } from "./harness/pages";

declare module "vitest" {
  export interface ProvidedContext {
    harnessPages: string;
  }
}

export default async function setup(project: TestProject) {
  const prebuilt = process.env.QUORVEL_HARNESS_PAGES;
  if (prebuilt) {
    if (!existsSync(join(prebuilt, "assets"))) {
      throw new Error(`QUORVEL_HARNESS_PAGES names ${prebuilt}, which holds no build of the harness pages: build them first (npm run build:harness -- ${prebuilt})`);
    }
    project.provide("harnessPages", prebuilt);
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), "quorvel-harness-pages-"));
  try {
    await buildHarnessPages(dir);
  } catch (error) {
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
  project.provide("harnessPages", dir);
  return () => rmSync(dir, { recursive: true, force: true });
}
