// Offline replays started from a pending request: a stored package's
// timeline, the Kumamoto archive or the Ogasawara archive, decoded once into a
// replay buffer that the player reads in 30-second windows.
//
// Contract: one offline replay at a time per runner. Starting a newer request
// cancels an older one still loading (its start answers null) and ends the one
// playing. Every replay is tracked for its package from the moment it starts
// loading until its buffer is deleted, so unloading a package waits for that;
// the runner's unload hook ends a replay of the unloaded id. Failures reject
// with the decoder's or buffer's own text and leave nothing behind.

import { requireReplayPackage } from "./qwr-library";
import { QwrError } from "./qwr-package";
import { bufferReplay, type BufferOptions, type ReplayBuffer } from "./qwr-buffer";
import { loadQwrReplay, unsupportedQwrFormats, type ReplayDecodeOptions, type ReplayProgress } from "./qwr-replay";
import {
  KUMAMOTO_END,
  KUMAMOTO_ID,
  KUMAMOTO_START,
  OGASAWARA_ID,
  loadKumamotoReplay,
  kumamotoEvent,
  loadOgasawaraReplay,
  ogasawaraEvent,
} from "./qwr-scenarios";
import { QWR_REQUEST_TEXTS, type OfflineReplayRequest } from "./qwr-requests";
import { registerQwrUnloadHook, trackQwrReplay } from "./qwr-unload";

export interface OfflineReplayView {
  // [longitude, latitude]
  center: [number, number];
  zoom: number;
}

interface OfflineReplay {
  readonly scenario: string;
  // The package label, or the scenario's own place name.
  readonly title: string;
  readonly start: number;
  readonly end: number;
  readonly buffer: ReplayBuffer;
  // Where the map looks first; null when nothing in the replay has a place.
  readonly view: OfflineReplayView | null;
}

interface OfflineReplayOptions {
  decode?: ReplayDecodeOptions;
  buffer?: BufferOptions;
}

const KUMAMOTO_VIEW: OfflineReplayView = { center: [130.7, 32.6], zoom: 6 };
const OGASAWARA_VIEW: OfflineReplayView = { center: [137, 34], zoom: 4.5 };
const PACKAGE_ZOOM = 5;
// The Ogasawara window before its manifest names one: origin to ten minutes on.
const OGASAWARA_DEFAULT_SPAN_MS = 600_000;

export const requestScenarioId = (request: OfflineReplayRequest): string =>
  request.kind === "package" ? request.scenario : request.kind === "kumamoto" ? KUMAMOTO_ID : OGASAWARA_ID;

function firstPlace(events: readonly Record<string, unknown>[]): [number, number] | null {
  for (const event of events) {
    const { longitude, latitude } = event;
    if (typeof longitude === "number" && typeof latitude === "number" && Number.isFinite(longitude) && Number.isFinite(latitude)) return [longitude, latitude];
  }
  return null;
}

// Decodes one request into a buffer; the caller owns the buffer.
async function loadRequest(request: OfflineReplayRequest, signal: AbortSignal, progress: ReplayProgress | undefined, options: OfflineReplayOptions): Promise<OfflineReplay> {
  if (request.kind === "kumamoto") {
    const buffer = await bufferReplay((sink) => loadKumamotoReplay(signal, progress, sink, options.decode?.decodeImage), signal, options.buffer);
    return { scenario: KUMAMOTO_ID, title: kumamotoEvent.place, start: KUMAMOTO_START, end: KUMAMOTO_END, buffer, view: KUMAMOTO_VIEW };
  }
  if (request.kind === "ogasawara") {
    const origin = Date.parse(ogasawaraEvent.occurredAt);
    let window = { start: origin, end: origin + OGASAWARA_DEFAULT_SPAN_MS };
    const onManifest = (manifest: { startAt: number; endAt: number }) => (window = { start: manifest.startAt, end: manifest.endAt });
    const buffer = await bufferReplay((sink) => loadOgasawaraReplay(signal, progress, onManifest, sink), signal, options.buffer);
    return { scenario: OGASAWARA_ID, title: ogasawaraEvent.place, ...window, buffer, view: OGASAWARA_VIEW };
  }
  const pkg = await requireReplayPackage(request.scenario);
  signal.throwIfAborted();
  if (pkg.manifest.version === 1) throw new QwrError(QWR_REQUEST_TEXTS.legacyGeneric);
  const unsupported = unsupportedQwrFormats(pkg);
  if (unsupported.length > 0) throw new QwrError(QWR_REQUEST_TEXTS.unsupported(unsupported));
  let range = { start: 0, end: 0 };
  const buffer = await bufferReplay(
    async (sink) => {
      const decoded = await loadQwrReplay(pkg, signal, progress, sink, options.decode);
      range = { start: decoded.start, end: decoded.end };
      return { frames: decoded.frames, catalogue: decoded.catalogue };
    },
    signal,
    options.buffer,
  );
  const place = firstPlace(buffer.catalogue.flatMap((entry) => entry.events)) ?? buffer.focusCoordinates;
  return { scenario: request.scenario, title: pkg.manifest.label, ...range, buffer, view: place ? { center: place, zoom: PACKAGE_ZOOM } : null };
}

interface Running {
  readonly scenario: string;
  readonly controller: AbortController;
  replay: OfflineReplay | null;
  ended: Promise<void> | null;
}

export class OfflineReplayRunner {
  private running: Running | null = null;
  private readonly stopHook: () => void;

  constructor(private readonly options: OfflineReplayOptions = {}) {
    this.stopHook = registerQwrUnloadHook((scenario) => (this.running?.scenario === scenario ? this.stop() : undefined));
  }

  // The replay playing now, if any.
  get current(): OfflineReplay | null {
    return this.running?.replay ?? null;
  }

  // Loads `request`, ending whatever this runner loaded or played before.
  // Answers null when a newer start or a stop overtook this one.
  async start(request: OfflineReplayRequest, progress?: ReplayProgress): Promise<OfflineReplay | null> {
    const run: Running = { scenario: requestScenarioId(request), controller: new AbortController(), replay: null, ended: null };
    const older = this.running;
    this.running = run;
    const release = trackQwrReplay(run.scenario);
    if (older) await this.end(older);
    if (this.running !== run) {
      release();
      return null;
    }
    let replay: OfflineReplay;
    try {
      replay = await loadRequest(request, run.controller.signal, progress, this.options);
    } catch (reason) {
      release();
      if (this.running === run) this.running = null;
      if (run.controller.signal.aborted) return null;
      throw reason;
    }
    // Deletes the buffer, then lets the package go.
    const finish = () => replay.buffer.dispose().catch(() => {}).finally(release);
    // Stopped or overtaken between the load's end and here: the abort has been and gone.
    if (run.controller.signal.aborted || this.running !== run) {
      await finish();
      return null;
    }
    run.ended = new Promise<void>((resolve) => {
      run.controller.signal.addEventListener("abort", () => void finish().then(resolve), { once: true });
    });
    run.replay = replay;
    return replay;
  }

  // Ends the replay loading or playing; resolves once its buffer is deleted.
  async stop(): Promise<void> {
    const run = this.running;
    if (!run) return;
    this.running = null;
    await this.end(run);
  }

  private async end(run: Running): Promise<void> {
    run.controller.abort();
    if (run.ended) await run.ended;
  }

  // Ends the replay and stops answering unloads.
  async close(): Promise<void> {
    this.stopHook();
    await this.stop();
  }
}
