// The lens's state: one record that every part of the lens reads and writes
// (stage, ripple field, materials, the series and the layers built from it,
// pointer, frame loop), and the small helpers they share.

import * as THREE from "three";
import type { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import type { MistloomWeatherEntry } from "@/weather/mistloom-series";
import type { LensSettings, MistloomPalette } from "./lens-settings";
import type { ChainContext, ChainSet, RainField, RippleBudget } from "./rain-chains";
import type { RainSound } from "./rain-sound";
import type { GlintLayer } from "./glint";
import type { ImpactBudget, ImpactLayer } from "./impacts";
import type { PeakWaterfallLayer } from "./peak-waterfall";
import type { RippleField } from "./lens-ripple";

export const PEARL_SLOTS = 40;
export const READOUT_W = 480;
export const READOUT_H = 268;
export const INITIAL_SELECTION = 18;

export interface LensElements {
  root: HTMLElement;
  stage: HTMLElement;
  status: HTMLElement;
  readoutTime: HTMLElement;
  readoutValue: HTMLElement;
}

export interface ChainUniforms {
  uChains: { value: THREE.DataTexture | null };
  uTime: { value: number };
  uWater: { value: number };
  uHighlight: { value: THREE.Vector4 };
  uHoverPoint: { value: THREE.Vector2 };
}

export interface Lens {
  elements: LensElements;
  settings: LensSettings;
  coarse: boolean;
  palette: MistloomPalette;
  renderer: THREE.WebGLRenderer;
  canvas: HTMLCanvasElement;
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  controls: OrbitControls;
  fogDensity: number;
  ripple: RippleField;

  // Materials and the fixed objects.
  lookupData: Float32Array;
  lookupTexture: THREE.DataTexture;
  waterMaterial: THREE.ShaderMaterial;
  water: THREE.Mesh;
  mistMaterial: THREE.ShaderMaterial;
  mist: THREE.Mesh;
  chainUniforms: ChainUniforms;
  pearlMaterial: THREE.ShaderMaterial;
  lineMaterial: THREE.ShaderMaterial;
  hoverLine: THREE.Line;
  readoutCanvas: HTMLCanvasElement;
  readoutTexture: THREE.CanvasTexture;
  readoutSprite: THREE.Sprite;
  readoutKey: string;

  // The series and what is built from it.
  values: number[];
  weather: MistloomWeatherEntry[];
  weatherText: string;
  weatherRevision: number;
  field: RainField;
  context: ChainContext;
  chains: ChainSet;
  chainData: Float32Array;
  chainTexture: THREE.DataTexture | null;
  pearls: THREE.Points | null;
  threads: THREE.LineSegments | null;
  axes: THREE.Group | null;
  budget: RippleBudget;
  rippleRandom: () => number;
  waterfall: PeakWaterfallLayer | null;
  glints: GlintLayer | null;
  impacts: ImpactLayer | null;
  impactBudget: ImpactBudget;
  impactRandom: () => number;
  pointScale: number;

  // Framing.
  fitted: number;
  refitToken: number;

  // Pointer.
  hovering: boolean;
  hoverHour: number;
  selected: number;
  dragging: boolean;
  burst: number;
  hoverDropClock: number;
  press: { x: number; y: number } | null;
  raycaster: THREE.Raycaster;
  chartPlane: THREE.Plane;
  hoverPoint: THREE.Vector3;

  // Frame loop; the lens runs on its own until a host says otherwise.
  reducedMotion: MediaQueryList;
  active: boolean;
  frame: number;
  last: number;
  elapsed: number;
  drawn: number;

  sound: RainSound;
  soundListeners: ((on: boolean) => void)[];
}

/** A tuning value as a number. */
export const tuned = (lens: Lens, key: string) => Number(lens.settings.tuning[key] ?? 0);

export const colour = (hex: string) => new THREE.Color(hex);

export const waterfallLook = (lens: Lens) => ({ bodyAlpha: tuned(lens, "waterfall.bodyAlpha"), filamentAlpha: tuned(lens, "waterfall.filamentAlpha") });
export const glintLook = (lens: Lens) => ({ size: tuned(lens, "glints.size"), alpha: tuned(lens, "glints.alpha") });
export const impactLook = (lens: Lens) => ({ foamAlpha: tuned(lens, "impacts.foamAlpha"), sprayAlpha: tuned(lens, "impacts.sprayAlpha") });
