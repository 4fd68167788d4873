// Importing a ".qwr" file into the local library.
//
// Contract: `importQwrFile` checks the name, opens the package, reads and
// verifies every entry in manifest order (progress "正在校验 i/n", yielding to
// the page every 20 entries), runs the scenario's own checks and only then
// saves. Any failure leaves the library as it was. Import never starts a replay.

import { saveReplayPackage } from "./qwr-library";
import type { TextKey } from "@/i18n/text-tables";
import { QwrPackage, QwrTextError, isRecord, isValidTimeMs, replaySha256, yieldToPage, type QwrManifest } from "./qwr-package";
import { verifyInWorkers, verifyWorkerCount } from "./qwr-verify-pool";
import { checkWenchuanScene } from "./qwr-wenchuan";
import { KUMAMOTO_END, KUMAMOTO_START, checkKumamotoArchive, checkOgasawaraScene, isCompleteKumamotoScene } from "./qwr-scenarios";

const QWR_IMPORT_TEXTS = {
  wrongName: "replay.wrongFileName",
  timelineRange: "replay.timelineRange",
  wenchuanEnvelopes: "replay.wenchuanEnvelopes",
  kumamotoIncomplete: "replay.kumamotoIncomplete",
  ogasawaraManifest: "replay.ogasawaraManifest",
} as const satisfies Record<string, TextKey>;

export const qwrVerifyingText = (done: number, total: number) => `正在校验 ${done}/${total}`;

const YIELD_EVERY_ENTRIES = 20;

// The Kumamoto scenario's own time range.
export const KUMAMOTO_START_MS = KUMAMOTO_START;
export const KUMAMOTO_END_MS = KUMAMOTO_END;
const WENCHUAN_MAX_STATIONS = 5_000;

export type QwrImportProgress = (done: number, total: number, text: string) => void;



async function optionalJson(pkg: QwrPackage, path: string, signal?: AbortSignal): Promise<unknown> {
  return pkg.has(path) ? pkg.json(path, signal) : undefined;
}

async function checkTimelineRange(pkg: QwrPackage, range: { startAt: number; endAt: number } | null, signal?: AbortSignal): Promise<void> {
  const timeline = await pkg.timeline(signal);
  if (!timeline || !range) return;
  if (timeline.startAt !== range.startAt || timeline.endAt !== range.endAt) throw new QwrTextError(QWR_IMPORT_TEXTS.timelineRange);
}

function sceneRange(scene: unknown): { startAt: number; endAt: number } | null {
  if (!isRecord(scene) || !isValidTimeMs(scene.startAt) || !isValidTimeMs(scene.endAt)) return null;
  return { startAt: scene.startAt, endAt: scene.endAt };
}

async function checkWenchuan(pkg: QwrPackage, signal?: AbortSignal): Promise<void> {
  const fail = () => new QwrTextError(QWR_IMPORT_TEXTS.wenchuanEnvelopes);
  if (!pkg.has("scene.json") || !pkg.has("envelopes.bin")) throw fail();
  const scene = await pkg.json("scene.json", signal);
  if (!isRecord(scene) || typeof scene.envelopeSha256 !== "string" || !Array.isArray(scene.stations)) throw fail();
  if (scene.stations.length > WENCHUAN_MAX_STATIONS) throw fail();
  const envelopes = await pkg.bytes("envelopes.bin", signal);
  if ((await replaySha256(envelopes)) !== scene.envelopeSha256) throw fail();
  // The scene must load; its own checks name what is wrong.
  const checked = checkWenchuanScene(scene, envelopes);
  await checkTimelineRange(pkg, sceneRange(scene) ?? { startAt: checked.start, endAt: checked.end }, signal);
}

async function checkKumamoto(pkg: QwrPackage, signal?: AbortSignal): Promise<void> {
  const scene = await optionalJson(pkg, "scene.json", signal);
  if (!isCompleteKumamotoScene(scene)) throw new QwrTextError(QWR_IMPORT_TEXTS.kumamotoIncomplete);
  await checkTimelineRange(pkg, { startAt: KUMAMOTO_START_MS, endAt: KUMAMOTO_END_MS }, signal);
  await checkKumamotoArchive(scene, signal);
}

async function checkOgasawara(pkg: QwrPackage, signal?: AbortSignal): Promise<void> {
  const fail = () => new QwrTextError(QWR_IMPORT_TEXTS.ogasawaraManifest);
  if (!pkg.has("manifest.json") || !pkg.has("scene.json")) throw fail();
  const manifest = await pkg.json("manifest.json", signal);
  const sceneBytes = await pkg.bytes("scene.json", signal);
  let scene: unknown;
  try {
    scene = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(sceneBytes));
  } catch {
    throw fail();
  }
  const range = sceneRange(scene);
  const agrees =
    isRecord(manifest) &&
    isRecord(scene) &&
    range !== null &&
    manifest.version === 1 &&
    manifest.sha256 === (await replaySha256(sceneBytes)) &&
    manifest.startAt === range.startAt &&
    manifest.endAt === range.endAt &&
    Array.isArray(scene.stations) &&
    manifest.stations === scene.stations.length;
  if (!agrees) throw fail();
  await checkTimelineRange(pkg, range, signal);
  checkOgasawaraScene(scene);
}

// The checks a named scenario adds to the container's own.
export async function runScenarioChecks(pkg: QwrPackage, signal?: AbortSignal): Promise<void> {
  switch (pkg.scenario) {
    case "wenchuan-2008":
      return checkWenchuan(pkg, signal);
    case "kumamoto-20260728":
      return checkKumamoto(pkg, signal);
    case "ogasawara-20150530":
      return checkOgasawara(pkg, signal);
    default:
      await pkg.timeline(signal);
  }
}

// Verifies every entry of `pkg` in manifest order. Large packages are
// verified in a few workers at once (see qwr-verify-pool.ts); otherwise, and
// for whatever the workers could not verify, the page does it, computing one
// entry's digest off its thread while the next one inflates. Either way a
// failure is reported for the first failing entry, and progress counts, in
// order, only entries whose digest matched. `workers` overrides how many
// workers are used (0: none).
export async function verifyQwrEntries(
  pkg: QwrPackage,
  progress?: QwrImportProgress,
  signal?: AbortSignal,
  workers: number = verifyWorkerCount(pkg),
): Promise<void> {
  const entries = pkg.manifest.entries;
  let checked = 0;
  const verified = async () => {
    checked += 1;
    progress?.(checked, entries.length, qwrVerifyingText(checked, entries.length));
    if (checked % YIELD_EVERY_ENTRIES === 0) await yieldToPage();
  };
  const first = workers > 0 ? await verifyInWorkers(pkg, workers, verified, signal) : 0;
  let checking: Promise<void> | null = null;
  const settle = async () => {
    if (!checking) return;
    const pending = checking;
    checking = null;
    await pending;
    await verified();
  };
  for (const entry of entries.slice(first)) {
    let decoded: Uint8Array<ArrayBuffer>;
    try {
      decoded = await pkg.decodedBytes(entry.path, signal);
    } catch (reason) {
      await settle();
      throw reason;
    }
    await settle();
    const check = pkg.checkDigest(entry.path, decoded);
    // Observed here so a failure is not reported as unhandled while the
    // next entry inflates; `settle` still rethrows it.
    check.catch(() => undefined);
    checking = check;
  }
  await settle();
}

export async function importQwrFile(file: File, progress?: QwrImportProgress, signal?: AbortSignal): Promise<QwrManifest> {
  if (!file.name.toLowerCase().endsWith(".qwr")) throw new QwrTextError(QWR_IMPORT_TEXTS.wrongName);
  const pkg = await QwrPackage.open(file);
  await verifyQwrEntries(pkg, progress, signal);
  await runScenarioChecks(pkg, signal);
  signal?.throwIfAborted();
  await saveReplayPackage(pkg);
  return pkg.manifest;
}
