// What the page and the window interface may do with a running lens: new
// rainfall or a whole series, activity, sound, view, tuning, switches, theme,
// and the figures the tests read.

import { checkSeries, rainGain, SERIES_LENGTH } from "@/weather/mistloom-series";
import { themePalette, type MistloomPalette } from "./lens-settings";
import { lensText } from "./lens-texts";
import { liveParticles } from "./impacts";
import { applyFeatures, applyPalette, buildAxes, rebuild } from "./lens-layers";
import { framing } from "./lens-framing";
import { requestDraw, run } from "./lens-loop";
import { resetView } from "./lens-pointer";
import { drawReadouts } from "./lens-readouts";
import { glintLook, impactLook, waterfallLook, type Lens } from "./lens-state";

export interface MistloomWindowApi {
  setSeries(series: unknown): void;
  setActive(active: boolean): void;
}

export interface LensHandle {
  api: MistloomWindowApi;
  applyRainfall(values: unknown): void;
  rainfall(): number[];
  soundButtonState(): boolean;
  toggleSound(): void;
  resetView(): void;
  setTuning(key: string, value: number | string): void;
  setFeature(key: string, value: boolean): void;
  setTheme(colour: string): void;
  palette(): MistloomPalette;
  stats(): LensStats;
}

interface LensStats {
  chains: number;
  axisMax: number;
  spans: [number, number][];
  gain: number;
  drawn: number;
  active: boolean;
  // What each effect layer holds and whether it is drawn.
  waterfall: { filaments: number; bodies: number; visible: boolean };
  glints: { count: number; lit: number; visible: boolean };
  impacts: { capacity: number; live: number; visible: boolean };
}

function applyRainfall(lens: Lens, input: unknown): void {
  if (!Array.isArray(input) || input.length !== SERIES_LENGTH) throw new Error(lensText("wrongCount", { n: SERIES_LENGTH }));
  if (!input.every((value) => typeof value === "number" && Number.isFinite(value) && value >= 0)) throw new Error(lensText("wrongValue"));
  const next = [...(input as number[])];
  lens.sound.setGain(rainGain(next));
  if (next.every((value, i) => value === lens.values[i])) {
    drawReadouts(lens, true);
    return;
  }
  lens.values = next;
  rebuild(lens);
  drawReadouts(lens, true);
  requestDraw(lens);
}

function windowApi(lens: Lens): MistloomWindowApi {
  return {
    setSeries(series: unknown) {
      let checked;
      try {
        checked = checkSeries(series);
      } catch {
        throw new TypeError("Invalid Mistloom weather series");
      }
      const text = JSON.stringify(checked.weather);
      if (text !== lens.weatherText) {
        lens.weatherText = text;
        lens.weather = checked.weather;
        lens.weatherRevision += 1;
      }
      applyRainfall(lens, checked.rainfall);
      drawReadouts(lens, true);
    },
    setActive(flag: boolean) {
      lens.active = flag === true;
      run(lens);
      if (lens.active) lens.sound.gesture();
    },
  };
}

function setTuning(lens: Lens, key: string, value: number | string): void {
  const { waterMaterial, mistMaterial, pearlMaterial, lineMaterial } = lens;
  lens.settings.tuning[key] = value;
  if (key === "ripple.damping") lens.ripple.material.uniforms.uDamping!.value = value;
  if (key === "mist.opacity") mistMaterial.uniforms.uOpacity!.value = value;
  if (key === "pearls.size") pearlMaterial.uniforms.uSize!.value = value;
  if (key === "pearls.maxSize") pearlMaterial.uniforms.uMaxSize!.value = value;
  if (key === "pearls.alpha") pearlMaterial.uniforms.uAlpha!.value = value;
  if (key === "metal.sheen") pearlMaterial.uniforms.uSheen!.value = value;
  if (key === "metal.lineAlpha") lineMaterial.uniforms.uAlpha!.value = value;
  if (key === "water.reflection") waterMaterial.uniforms.uReflection!.value = value;
  if (key === "floorGlow.strength") waterMaterial.uniforms.uGlow!.value = value;
  if (key === "orbit.damping") lens.controls.dampingFactor = Number(value);
  if (key === "mist.color") mistMaterial.uniforms.uColour!.value.set(String(value));
  if (key.startsWith("waterfall.")) lens.waterfall?.setLook(waterfallLook(lens));
  if (key.startsWith("glints.")) lens.glints?.setLook(glintLook(lens));
  if (key.startsWith("impacts.")) lens.impacts?.setLook(impactLook(lens));
  if (key.startsWith("camera.") || key.startsWith("orbit.")) framing(lens);
  drawReadouts(lens, true);
  requestDraw(lens);
}

function stats(lens: Lens): LensStats {
  const { waterfall, glints, impacts } = lens;
  return {
    chains: lens.chains.count,
    axisMax: lens.field.axisMax,
    spans: lens.field.spans,
    gain: lens.sound.gain,
    drawn: lens.drawn,
    active: lens.active,
    waterfall: { filaments: waterfall?.filaments.count ?? 0, bodies: waterfall?.bodies.length ?? 0, visible: waterfall?.object.visible ?? false },
    glints: {
      count: glints?.set.count ?? 0,
      lit: glints ? glints.set.age.filter((age, i) => age > 0 && age < glints.set.life[i]!).length : 0,
      visible: glints?.object.visible ?? false,
    },
    impacts: { capacity: impacts?.pool.capacity ?? 0, live: impacts ? liveParticles(impacts.pool) : 0, visible: impacts?.object.visible ?? false },
  };
}

export function lensHandle(lens: Lens): LensHandle & { onSound(listener: (on: boolean) => void): void } {
  return {
    api: windowApi(lens),
    applyRainfall: (values) => applyRainfall(lens, values),
    rainfall: () => [...lens.values],
    soundButtonState: () => lens.sound.enabled,
    toggleSound: () => lens.sound.toggle(),
    resetView: () => resetView(lens),
    setTuning: (key, value) => setTuning(lens, key, value),
    setFeature(key, value) {
      const { features } = lens.settings;
      if (key in features) (features as unknown as Record<string, boolean>)[key] = value;
      applyFeatures(lens);
      requestDraw(lens);
    },
    setTheme(base) {
      lens.palette = themePalette(base);
      applyPalette(lens);
      buildAxes(lens);
      applyFeatures(lens);
      drawReadouts(lens, true);
      requestDraw(lens);
    },
    palette: () => lens.palette,
    stats: () => stats(lens),
    onSound: (listener) => lens.soundListeners.push(listener),
  };
}
