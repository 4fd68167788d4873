// Runs inside Chromium: the script time of one frame of the rain lens, with
// the default series in motion. Every frame callback of the page is timed
// from its start to its end: stepping the chains and the glints, writing
// their data, the ripple drops and issuing the draw calls (the drawing itself
// runs in the graphics process, under software GL here, so no frame rate is
// measured). The mode in the address picks the budgets:
//   full       every particle budget at its default, the peak waterfall on
//   glints     as full, with 2,400 water glints
//   no-chains  as full, with no pearl chains of any role
import { DEFAULT_RAINFALL, SERIES_LENGTH } from "@/weather/mistloom-series";
import { defaultFeatures, defaultQuality, defaultTuning, type LensSettings } from "@/pages/mistloom/lens-settings";
import { startLens } from "@/pages/mistloom/scene";
import { publishBenchResult } from "./bench-result";

export type MistloomBenchMode = "full" | "glints" | "no-chains";

export interface MistloomFrameBenchResult {
  mode: MistloomBenchMode;
  frames: number;
  chains: number;
  waterfallFilaments: number;
  glints: number;
  medianMs: number;
  meanMs: number;
  p90Ms: number;
  shareOfFrame: number;
  wallMsPerFrame: number; // frame to frame, software GL included
  width: number;
  height: number;
}

const FRAME_BUDGET_MS = 1000 / 60;
const WARM_UP = 15;
const FRAMES = 120;
// Software GL draws slowly: the run also ends after this long, with the frames it has.
const LIMIT_MS = 240_000;
// A small stage keeps the software drawing short; the script's work does not depend on it.
const STAGE = { width: 640, height: 400 };

const mode = (new URLSearchParams(location.search).get("mode") ?? "full") as MistloomBenchMode;

// Times every animation-frame callback the scene asks for.
const frameTimes: number[] = [];
const nativeFrame = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback: FrameRequestCallback) =>
  nativeFrame((now) => {
    const start = performance.now();
    callback(now);
    frameTimes.push(performance.now() - start);
  });

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))]!;
}

async function run(): Promise<MistloomFrameBenchResult> {
  const stage = document.getElementById("mistloom-stage")!;
  Object.assign(document.body.style, { margin: "0", background: "#000" });
  Object.assign(stage.style, { width: `${STAGE.width}px`, height: `${STAGE.height}px` });
  const quality = defaultQuality(false);
  if (mode === "glints") quality.waterGlints = 2400;
  if (mode === "no-chains") Object.assign(quality, { chains: 0, ambientChains: 0, downpourChains: 0 });
  const features = { ...defaultFeatures(), showPeakWaterfall: true };
  const settings: LensSettings = { quality, features, tuning: defaultTuning(), theme: "#000000" };
  const lens = startLens(
    {
      root: document.getElementById("mistloom")!,
      stage,
      status: document.getElementById("mistloom-status")!,
      readoutTime: document.getElementById("readout-time")!,
      readoutValue: document.getElementById("readout-value")!,
    },
    settings,
  );
  if (!lens) throw new Error("no WebGL2 context");
  const weather = Array.from({ length: SERIES_LENGTH }, (_, hour) => ({ time: `${String(hour % 24).padStart(2, "0")}:00`, precipitationMm: DEFAULT_RAINFALL[hour]!, temperatureC: 15, condition: "小雨" }));
  lens.api.setSeries({ rainfall: [...DEFAULT_RAINFALL], weather });
  lens.api.setActive(true);
  const started = performance.now();
  await new Promise<void>((resolve) => {
    const wait = () => (frameTimes.length >= WARM_UP + FRAMES || performance.now() - started > LIMIT_MS ? resolve() : setTimeout(wait, 50));
    wait();
  });
  if (frameTimes.length < WARM_UP + 10) throw new Error(`only ${frameTimes.length} frames drawn in ${LIMIT_MS} ms`);
  const wallMs = performance.now() - started;
  const drawnFrames = frameTimes.length;
  lens.api.setActive(false);
  const times = frameTimes.slice(WARM_UP, WARM_UP + FRAMES);
  const stats = lens.stats();
  const medianMs = quantile(times, 0.5);
  return {
    mode,
    frames: times.length,
    chains: stats.chains,
    waterfallFilaments: stats.waterfall.filaments,
    glints: stats.glints.count,
    medianMs,
    meanMs: times.reduce((sum, t) => sum + t, 0) / times.length,
    p90Ms: quantile(times, 0.9),
    shareOfFrame: medianMs / FRAME_BUDGET_MS,
    wallMsPerFrame: wallMs / drawnFrames,
    width: stage.clientWidth,
    height: stage.clientHeight,
  };
}

publishBenchResult(run());
