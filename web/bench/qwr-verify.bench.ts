// Replay package verification in Debian's Chromium: a 200 MB package of gzip
// entries read and verified entry by entry, against the bare SHA-256 of the
// decoded bytes. Numbers, not assertions (the goal is a ratio of at most 1.5).
//   npm run bench
import { afterAll, beforeAll, it } from "vitest";
import type { QwrVerifyBenchResult } from "./qwr-verify-page";
import { startBenchPages, type BenchPages } from "./bench-pages";

const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let pages: BenchPages;

beforeAll(async () => {
  pages = await startBenchPages(["qwr-verify"], POLICY);
});

afterAll(async () => {
  await pages?.close();
});

it("verifying a 200 MB package of gzip entries against crypto.subtle.digest of the bytes", async () => {
  const result = await pages.run<QwrVerifyBenchResult>("qwr-verify");
  const mb = (bytes: number) => `${(bytes / 1_000_000).toFixed(1)} MB`;
  console.log(
    [
      "replay package verification (Chromium)",
      `  package:        ${result.entries} gzip entries, ${mb(result.decodedBytes)} decoded, ${mb(result.storedBytes)} stored`,
      `  inflate+verify: ${result.verifyMs.toFixed(0)} ms (${result.workers} workers on ${result.cores} cores, ${result.workerAnswers} of ${result.entries + 1} entries answered by them)`,
      `  four workers:   ${result.fourWorkersMs.toFixed(0)} ms (ratio ${(result.fourWorkersMs / result.digestMs).toFixed(2)})`,
      `  page alone:     ${result.pageOnlyMs.toFixed(0)} ms (ratio ${(result.pageOnlyMs / result.digestMs).toFixed(2)}: no workers, the import's path where none can start)`,
      `  one at a time:  ${result.sequentialMs.toFixed(0)} ms (inflate, then digest, per entry)`,
      `  digest only:    ${result.digestMs.toFixed(0)} ms (the decoded bytes, entry by entry)`,
      `  ratio:          ${result.ratio.toFixed(2)} (goal ≤ 1.5: inflate+verify against digest only)`,
      `  file digest:    ${result.fileDigestMs.toFixed(0)} ms (the package file's ${mb(result.storedBytes)}; verify against it ${(result.verifyMs / result.fileDigestMs).toFixed(2)})`,
      // No verifier can beat inflating the bytes once: this is its floor.
      `  inflate/digest: ${(result.inflateMs / result.digestMs).toFixed(2)} (inflation alone against the digest)`,
      `  read stored:    ${result.readStoredMs.toFixed(0)} ms`,
      `  inflate only:   ${result.inflateMs.toFixed(0)} ms in ${result.inflateChunks} chunks (${(result.decodedBytes / Math.max(1, result.inflateChunks) / 1024).toFixed(1)} KiB each)`,
      `  native inflate: ${result.nativeInflateMs.toFixed(0)} ms (one buffer, no size bound)`,
    ].join("\n"),
  );
}, 900_000);
