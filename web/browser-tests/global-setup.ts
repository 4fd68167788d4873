// Builds the shared harness page once for the whole browser suite; the files
// that use it copy it (harness/build.ts).

import { rmSync } from "node:fs";
import type { TestProject } from "vitest/node";
import { compileHarness } from "./harness/compile";

declare module "vitest" {
  export interface ProvidedContext {
    harnessBuild: string;
  }
}

export default async function setup(project: TestProject) {
  const dir = await compileHarness();
  project.provide("harnessBuild", dir);
  return () => rmSync(dir, { recursive: true, force: true });
}
