// Requests to start an offline replay, left for the earthquake page.
//
// Contract: one request is pending at a time; a newer one replaces an older
// one (the page cancels a load it started for the older). The page takes a
// request once (`takeOfflineReplayRequest`). Unloading a package clears a
// pending request for it. The main window answers the settings window's
// "qwr-replay": it checks the id, loads the package, leaves the request for
// the scenario and opens the earthquake page. The Wenchuan package is checked
// first: it plays as the page's scene in any version; only other version 1
// packages are refused here.

import { reactive } from "vue";
import { requireReplayPackage } from "./qwr-library";
import { QwrError, QwrTextError, isQwrScenarioId } from "./qwr-package";
import { unsupportedQwrFormats } from "./qwr-format-table";
import { registerQwrUnloadHook } from "./qwr-unload";

export const EARTHQUAKE_PAGE = "/disasters/earthquake";
const KUMAMOTO_SCENARIO = "kumamoto-20260728";
const OGASAWARA_SCENARIO = "ogasawara-20150530";
// Played by the earthquake page as the self-sensing runtime's pseudo-live scene, whatever its package version.
const WENCHUAN_SCENARIO = "wenchuan-2008";

export const QWR_REQUEST_TEXTS = {
  legacyGeneric: "旧版文件请在对应场景中开始回放。",
  unsupported: (formats: readonly string[]) => `尚不支持播放：${formats.join("、")}`,
} as const;

export type OfflineReplayRequest = { kind: "package"; scenario: string } | { kind: "kumamoto" } | { kind: "ogasawara" };

// `serial` grows with every request, so a page sees a repeated request as new.
export const offlineReplayRequests = reactive<{ pending: OfflineReplayRequest | null; serial: number }>({ pending: null, serial: 0 });

function leave(request: OfflineReplayRequest): void {
  offlineReplayRequests.pending = request;
  offlineReplayRequests.serial += 1;
}

export const requestKumamotoReplay = () => leave({ kind: "kumamoto" });
export const requestOgasawaraReplay = () => leave({ kind: "ogasawara" });
const requestPackageReplay = (scenario: string) => leave({ kind: "package", scenario });

// The pending request, taken once.
export function takeOfflineReplayRequest(): OfflineReplayRequest | null {
  const request = offlineReplayRequests.pending;
  offlineReplayRequests.pending = null;
  return request;
}

const requestScenario = (request: OfflineReplayRequest): string =>
  request.kind === "package" ? request.scenario : request.kind === "kumamoto" ? KUMAMOTO_SCENARIO : OGASAWARA_SCENARIO;

// Drops a pending request that would play `scenario`.
function clearOfflineReplayRequest(scenario: string): void {
  const pending = offlineReplayRequests.pending;
  if (pending && requestScenario(pending) === scenario) offlineReplayRequests.pending = null;
}

// Loads the package of `scenario` and leaves the request that plays it.
export async function startQwrReplay(scenario: unknown): Promise<void> {
  if (!isQwrScenarioId(scenario)) throw new QwrTextError("replay.invalidId");
  const pkg = await requireReplayPackage(scenario);
  if (scenario === WENCHUAN_SCENARIO) return requestPackageReplay(scenario);
  if (scenario === KUMAMOTO_SCENARIO) return requestKumamotoReplay();
  if (scenario === OGASAWARA_SCENARIO) return requestOgasawaraReplay();
  if (pkg.manifest.version === 1) throw new QwrError(QWR_REQUEST_TEXTS.legacyGeneric);
  const unsupported = unsupportedQwrFormats(pkg);
  if (unsupported.length > 0) throw new QwrError(QWR_REQUEST_TEXTS.unsupported(unsupported));
  requestPackageReplay(scenario);
}

// The main window answers "qwr-replay": start, then open the earthquake page.
export function installQwrReplayRelay(
  register: (method: string, handler: (value: unknown) => unknown) => () => void,
  open: (path: string) => Promise<void>,
): () => void {
  const stopRelay = register("qwr-replay", async (id) => {
    await startQwrReplay(id);
    await open(EARTHQUAKE_PAGE);
    return null;
  });
  const stopHook = registerQwrUnloadHook(clearOfflineReplayRequest);
  return () => {
    stopRelay();
    stopHook();
  };
}
