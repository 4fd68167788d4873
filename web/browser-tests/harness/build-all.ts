// Builds every harness page into the folder named on the command line, which
// the browser suite then takes from QUORVEL_HARNESS_PAGES instead of building
// the pages itself: `npm run build:harness -- <folder>` (the CMake build runs
// it into its web-harness folder).

import { resolve } from "node:path";
import { buildHarnessPages } from "./pages";

const outDir = process.argv[2];
if (!outDir) {
  console.error("usage: npm run build:harness -- <output folder>");
  process.exit(2);
}
await buildHarnessPages(resolve(outDir));
