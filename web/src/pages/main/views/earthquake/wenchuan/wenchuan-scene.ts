// Loading the Wenchuan scene from its replay package: the envelope file must
// have the scene's digest, the user's stored alignments are applied, then the
// scene's own checks decide. The HYP replay's `loadScene` is this loader.

import { requireReplayPackage } from "@/replay/qwr-library";
import { QwrError, isRecord, replaySha256, type QwrPackage } from "@/replay/qwr-package";
import { checkWenchuanScene, type WenchuanScene } from "@/replay/qwr-wenchuan";
import { applyManualAlignments } from "./wenchuan-alignments";

export const WENCHUAN_SCENARIO = "wenchuan-2008";
export const WENCHUAN_ENVELOPE_TEXT = "汶川波形校验失败";
const SCENE_PATH = "scene.json";
const ENVELOPES_PATH = "envelopes.bin";

// The scene of `pkg` (else of the stored Wenchuan package) with the stored
// alignments applied; fails with the check's own text.
export async function loadWenchuanScene(pkg?: QwrPackage | null, signal?: AbortSignal): Promise<WenchuanScene> {
  const source = pkg ?? (await requireReplayPackage(WENCHUAN_SCENARIO));
  if (!source.has(SCENE_PATH) || !source.has(ENVELOPES_PATH)) throw new QwrError(WENCHUAN_ENVELOPE_TEXT);
  const data = await source.json(SCENE_PATH, signal);
  let envelopes: Uint8Array<ArrayBuffer>;
  try {
    envelopes = await source.bytes(ENVELOPES_PATH, signal);
  } catch (reason) {
    if (signal?.aborted) throw reason;
    throw new QwrError(WENCHUAN_ENVELOPE_TEXT);
  }
  if (!isRecord(data) || typeof data.envelopeSha256 !== "string" || (await replaySha256(envelopes)) !== data.envelopeSha256) {
    throw new QwrError(WENCHUAN_ENVELOPE_TEXT);
  }
  const applied = await applyManualAlignments(data, envelopes, source, signal);
  return checkWenchuanScene(applied.data, applied.envelopes);
}

// The counts the panel shows: stations, aligned stations, the warning.
export function sceneFacts(scene: WenchuanScene): { stations: number; aligned: number; warning: string; timing: number; hyp: number } {
  const data = scene.data;
  const stations = Array.isArray(data.stations) ? data.stations.filter(isRecord) : [];
  return {
    stations: scene.sites.length,
    aligned: typeof data.alignedStationCount === "number" ? data.alignedStationCount : 0,
    warning: typeof data.alignmentWarning === "string" ? data.alignmentWarning : "",
    timing: stations.filter((station) => station.allowedForTimingAlignment === true).length,
    hyp: scene.sites.filter((site) => site.station.allowedForHypReplay).length,
  };
}
