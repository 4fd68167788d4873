// The rain lens's script time per frame in Debian's Chromium, with the default
// series in motion: at the full particle budgets against the same scene with
// no pearl chains, as a ratio. The graphics run on software GL (SwiftShader),
// so this measures the page's own work per frame, not a frame rate. Numbers,
// not assertions.
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { MistloomBenchMode, MistloomFrameBenchResult } from "./mistloom-frame-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["mistloom-frame"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("rain lens: script time per frame, full budgets against no chains", async () => {
  const results = {} as Record<MistloomBenchMode, MistloomFrameBenchResult>;
  for (const mode of ["no-chains", "full", "glints"] as const) results[mode] = await pages.run<MistloomFrameBenchResult>("mistloom-frame", `?mode=${mode}`);
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  const line = (label: string, r: MistloomFrameBenchResult) =>
    `  ${label.padEnd(34)} median ${ms(r.medianMs)}, mean ${ms(r.meanMs)}, p90 ${ms(r.p90Ms)} (${(r.shareOfFrame * 100).toFixed(1)} % of 16.7 ms; ${ms(r.wallMsPerFrame)} a frame with software GL)`;
  const full = results.full;
  console.log(
    [
      `rain lens frame, script time over ${full.frames} frames at ${full.width}×${full.height} (Chromium, software GL)`,
      line(`no chains (${results["no-chains"].waterfallFilaments} filaments)`, results["no-chains"]),
      line(`full budgets (${full.chains} chains, ${full.waterfallFilaments} filaments)`, full),
      line(`full budgets + ${results.glints.glints} glints`, results.glints),
      `  full / no chains: ${(full.medianMs / results["no-chains"].medianMs).toFixed(2)} × (median), ${(full.meanMs / results["no-chains"].meanMs).toFixed(2)} × (mean)`,
    ].join("\n"),
  );
}, 900_000);
