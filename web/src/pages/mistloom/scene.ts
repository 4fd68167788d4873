// The rain lens scene: renderer, stage, hour axis, mist band, the pearl-chain
// curtain, the ripple field on the graphics processor, framing, pointer,
// readouts, sound and the window interface `__quorvelMistloom`.
//
// Contract: `startLens` builds the scene once into the page's markup and
// answers null (after showing the status panel) when no WebGL2 context can be
// made. Data-driven layers are rebuilt only when the rainfall values change;
// the old ones' graphics resources are released at once. The impact layer is
// built with the others but never shown, whatever its switch says; while a
// layer is hidden nothing of it is simulated.

import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { checkSeries, DEFAULT_RAINFALL, interpolated, rainGain, SERIES_LENGTH, type MistloomWeatherEntry } from "@/weather/mistloom-series";
import { deviceClass, hourLabel, isSmallDevice, isSmallLandscapePhone, pixelRatio, readoutValue, tickLabel } from "./lens-format";
import { themePalette, type LensSettings, type MistloomPalette } from "./lens-settings";
import { lensText } from "./lens-texts";
import {
  AXIS_TOP,
  buildChains,
  CHART_Z,
  chainContext,
  hourX,
  level,
  mulberry32,
  PLOT_WIDTH,
  rainField,
  rainLookup,
  RippleBudget,
  rippleChance,
  rippleStrength,
  stepChains,
  valueY,
  WATER_Y,
  type ChainContext,
  type ChainSet,
  type RainField,
} from "./rain-chains";
import { RainSound } from "./rain-sound";
import { GlintLayer } from "./glint";
import { ImpactBudget, impactChance, ImpactLayer, impactStrength, liveParticles } from "./impacts";
import { PeakWaterfallLayer } from "./peak-waterfall";
import { delay } from "@/platform/timers";

export const FIELD_WIDTH = 768;
export const FIELD_HEIGHT = 384;
const FIELD_X = 12.375;
const FIELD_Z0 = -6.24;
const FIELD_Z1 = 7.35;
const MAX_DROPS = 160;
const PEARL_SLOTS = 40;
const CHAIN_TEXELS = 3;
const CHAINS_PER_ROW = 256;
const READOUT_W = 480;
const READOUT_H = 268;
const INITIAL_SELECTION = 18;

export interface MistloomWindowApi {
  setSeries(series: unknown): void;
  setActive(active: boolean): void;
}

export interface LensElements {
  root: HTMLElement;
  stage: HTMLElement;
  status: HTMLElement;
  readoutTime: HTMLElement;
  readoutValue: HTMLElement;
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

export interface LensStats {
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

// ---------------------------------------------------------------- shaders

const SIM_VERTEX = /* glsl */ `
out vec2 vUv;
void main() { vUv = uv; gl_Position = vec4(position.xy, 0.0, 1.0); }`;

const SIM_FRAGMENT = /* glsl */ `
precision highp float;
uniform sampler2D uPrev;
uniform vec2 uTexel;
uniform float uDamping;
uniform vec4 uDrops[${MAX_DROPS}];
uniform int uDropCount;
in vec2 vUv;
out vec4 outColor;
void main() {
  vec4 s = texture(uPrev, vUv);
  float h = s.r;
  float v = s.g;
  float mean = 0.25 * (texture(uPrev, vUv + vec2(uTexel.x, 0.0)).r + texture(uPrev, vUv - vec2(uTexel.x, 0.0)).r
    + texture(uPrev, vUv + vec2(0.0, uTexel.y)).r + texture(uPrev, vUv - vec2(0.0, uTexel.y)).r);
  v += (mean - h) * 2.0;
  v *= uDamping;
  h += v;
  for (int i = 0; i < ${MAX_DROPS}; i++) {
    if (i >= uDropCount) break;
    vec4 d = uDrops[i];
    vec2 px = (vUv - d.xy) / uTexel;
    float r = length(px) / d.z;
    h -= d.w * exp(-8.5 * r * r);
  }
  float edge = min(min(vUv.x, 1.0 - vUv.x), min(vUv.y, 1.0 - vUv.y));
  float fade = smoothstep(0.0, 0.05, edge);
  outColor = vec4(h * fade, v * fade, 0.0, 1.0);
}`;

const WATER_VERTEX = /* glsl */ `
out vec2 vUv;
out vec3 vWorld;
void main() {
  vUv = uv;
  vec4 world = modelMatrix * vec4(position, 1.0);
  vWorld = world.xyz;
  gl_Position = projectionMatrix * viewMatrix * world;
}`;

const WATER_FRAGMENT = /* glsl */ `
precision highp float;
uniform sampler2D uField;
uniform sampler2D uLookup;
uniform vec2 uTexel;
uniform vec3 uDeep;
uniform vec3 uSurface;
uniform vec3 uMetal;
uniform vec3 uFog;
uniform float uReflection;
uniform float uNormal;
uniform float uGlow;
uniform float uFogDensity;
uniform float uPlotHalf;
in vec2 vUv;
in vec3 vWorld;
out vec4 outColor;
void main() {
  float hl = texture(uField, vUv - vec2(uTexel.x, 0.0)).r;
  float hr = texture(uField, vUv + vec2(uTexel.x, 0.0)).r;
  float hd = texture(uField, vUv - vec2(0.0, uTexel.y)).r;
  float hu = texture(uField, vUv + vec2(0.0, uTexel.y)).r;
  vec3 n = normalize(vec3((hl - hr) * uNormal, 1.0, (hd - hu) * uNormal));
  vec3 view = normalize(cameraPosition - vWorld);
  float fresnel = pow(1.0 - max(dot(n, view), 0.0), 3.0);
  vec3 sky = normalize(vec3(-0.3, 0.9, -0.4));
  float spec = pow(max(dot(reflect(-view, n), sky), 0.0), 48.0);
  float hour = clamp(vWorld.x / (2.0 * uPlotHalf) + 0.5, 0.0, 1.0);
  float rain = texture(uLookup, vec2(hour, 0.5)).r;
  float nearCurtain = exp(-pow((vWorld.z - 0.6) / 2.6, 2.0)) * step(abs(vWorld.x), uPlotHalf * 1.04);
  vec3 colour = mix(uDeep, uSurface, fresnel * uReflection);
  colour += uMetal * (spec * 0.9 + rain * nearCurtain * uGlow * 0.35);
  colour += uMetal * clamp(abs(hl - hr) + abs(hd - hu), 0.0, 1.0) * 0.6;
  float dist = length(cameraPosition - vWorld);
  float fog = 1.0 - exp(-uFogDensity * uFogDensity * dist * dist);
  outColor = vec4(mix(colour, uFog, fog), 1.0);
}`;

const MIST_FRAGMENT = /* glsl */ `
precision highp float;
uniform sampler2D uLookup;
uniform vec3 uColour;
uniform float uOpacity;
uniform float uTime;
in vec2 vUv;
in vec3 vWorld;
out vec4 outColor;
void main() {
  float rain = texture(uLookup, vec2(vUv.x, 0.5)).r;
  float rise = min(1.0, rain) ;
  float shape = smoothstep(0.0, 0.08, vUv.y) * (1.0 - smoothstep(0.05, 0.25 + 0.55 * rise, vUv.y));
  float drift = 0.75 + 0.25 * sin(vUv.x * 31.0 + uTime * 0.35) * sin(vUv.x * 9.0 - uTime * 0.2);
  float edge = smoothstep(0.0, 0.04, vUv.x) * smoothstep(0.0, 0.04, 1.0 - vUv.x);
  outColor = vec4(uColour, uOpacity * shape * drift * edge * clamp(rain * 1.4, 0.0, 1.0));
}`;

const CHAIN_COMMON = /* glsl */ `
precision highp float;
uniform sampler2D uChains;
uniform float uTime;
uniform float uWater;
uniform vec4 uHighlight; // selected hour, hovered hour, hover active, hover x
uniform vec2 uHoverPoint; // x, z of the hovered point
in float aChain;
vec4 chainTexel(int chain, int k) {
  return texelFetch(uChains, ivec2((chain % ${CHAINS_PER_ROW}) * ${CHAIN_TEXELS} + k, chain / ${CHAINS_PER_ROW}), 0);
}
float chainGlow(float hour, float x, float z) {
  float selected = max(0.0, 1.0 - abs(hour - uHighlight.x) / 2.25) * 0.44;
  float hovered = 0.0;
  if (uHighlight.z > 0.5) {
    float d = length(vec2(x - uHoverPoint.x, 0.7 * (z - uHoverPoint.y)));
    hovered = max(0.0, 1.0 - abs(hour - uHighlight.y) / 2.25) * (1.0 - min(1.0, d / 3.2)) * 0.92;
  }
  return max(selected, hovered);
}`;

const PEARL_VERTEX = /* glsl */ `
${CHAIN_COMMON}
uniform float uSize;
uniform float uMaxSize;
uniform float uScale;
in float aSlot;
out float vAlpha;
out float vGlow;
out float vShade;
void main() {
  int chain = int(aChain + 0.5);
  vec4 a = chainTexel(chain, 0); // x, z, head, length
  vec4 b = chainTexel(chain, 1); // alpha, hour, top, pearls
  vec4 c = chainTexel(chain, 2); // sway, pearl phase, role, level
  float pearls = b.w;
  bool ambient = c.z > 0.5 && c.z < 1.5;
  float t = (aSlot + (ambient ? c.y : 0.0)) / max(1.0, pearls);
  float y = a.z + t * a.w;
  if (aSlot >= pearls || y < uWater || y > b.z) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    gl_PointSize = 0.0;
    vAlpha = 0.0;
    return;
  }
  float swayAmount = ambient ? 0.05 : 0.018;
  float x = a.x + sin(uTime * 0.7 + c.x + y * 0.35) * swayAmount;
  vec4 mv = modelViewMatrix * vec4(x, y, a.y, 1.0);
  gl_Position = projectionMatrix * mv;
  float topFade = smoothstep(0.0, 0.55, b.z - y);
  float waterFade = smoothstep(0.0, 0.12, y - uWater);
  float size = uSize * (0.75 + 0.35 * min(1.0, c.w)) * (c.z > 1.5 ? 1.1 : 1.0);
  gl_PointSize = min(uMaxSize, size * uScale / -mv.z);
  vGlow = chainGlow(b.y, x, a.y);
  vAlpha = b.x * topFade * waterFade;
  vShade = fract(sin(aChain * 12.9898 + aSlot * 78.233) * 43758.5453);
}`;

const PEARL_FRAGMENT = /* glsl */ `
precision highp float;
uniform vec3 uDark;
uniform vec3 uMiddle;
uniform vec3 uBright;
uniform vec3 uTint;
uniform float uAlpha;
uniform float uSheen;
in float vAlpha;
in float vGlow;
in float vShade;
out vec4 outColor;
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float r2 = dot(p, p);
  if (r2 > 1.0 || vAlpha <= 0.0) discard;
  float z = sqrt(1.0 - r2);
  vec3 n = vec3(p.x, -p.y, z);
  float key = pow(max(dot(n, normalize(vec3(-0.45, 0.6, 0.66))), 0.0), 18.0);
  float rim = pow(1.0 - z, 2.0);
  vec3 colour = mix(uDark, uMiddle, 0.35 + 0.45 * z + 0.2 * vShade);
  colour = mix(colour, uTint, rim * 0.5) + uBright * (key * uSheen + vGlow * 0.55);
  float edge = 1.0 - smoothstep(0.75, 1.0, r2);
  outColor = vec4(colour, vAlpha * uAlpha * edge * (0.85 + vGlow * 0.6));
}`;

const LINE_VERTEX = /* glsl */ `
${CHAIN_COMMON}
in float aEnd;
out float vAlpha;
out float vGlow;
void main() {
  int chain = int(aChain + 0.5);
  vec4 a = chainTexel(chain, 0);
  vec4 b = chainTexel(chain, 1);
  vec4 c = chainTexel(chain, 2);
  float bottom = max(uWater, a.z);
  float top = min(b.z, a.z + a.w);
  bool ambient = c.z > 0.5 && c.z < 1.5;
  float y = aEnd > 0.5 ? top : bottom;
  float x = a.x + sin(uTime * 0.7 + c.x + y * 0.35) * (ambient ? 0.05 : 0.018);
  gl_Position = projectionMatrix * modelViewMatrix * vec4(x, y, a.y, 1.0);
  vAlpha = top > bottom ? b.x : 0.0;
  vGlow = chainGlow(b.y, x, a.y);
}`;

const LINE_FRAGMENT = /* glsl */ `
precision highp float;
uniform vec3 uMiddle;
uniform vec3 uBright;
uniform float uAlpha;
in float vAlpha;
in float vGlow;
out vec4 outColor;
void main() {
  if (vAlpha <= 0.0) discard;
  outColor = vec4(mix(uMiddle, uBright, vGlow), vAlpha * uAlpha * (1.0 + vGlow * 1.5));
}`;

// ---------------------------------------------------------------- helpers

const colour = (hex: string) => new THREE.Color(hex);

function textSprite(text: string, colourHex: string, height: number, font = "500 44px system-ui, sans-serif"): THREE.Sprite {
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d")!;
  context.font = font;
  const width = Math.ceil(context.measureText(text).width) + 16;
  canvas.width = width;
  canvas.height = 64;
  context.font = font;
  context.fillStyle = colourHex;
  context.textBaseline = "middle";
  context.fillText(text, 8, 34);
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: texture, transparent: true, depthWrite: false, depthTest: false, fog: false }));
  sprite.renderOrder = 5;
  sprite.scale.set((height * width) / 64, height, 1);
  return sprite;
}

function disposeObject(object: THREE.Object3D): void {
  object.traverse((node) => {
    const mesh = node as THREE.Mesh;
    mesh.geometry?.dispose();
    const materials = Array.isArray(mesh.material) ? mesh.material : mesh.material ? [mesh.material] : [];
    for (const material of materials) {
      const map = (material as THREE.SpriteMaterial).map;
      map?.dispose();
      material.dispose();
    }
  });
}

export function webgl2Available(): boolean {
  try {
    return document.createElement("canvas").getContext("webgl2") !== null;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- the lens

export function startLens(elements: LensElements, settings: LensSettings): LensHandle | null {
  const { stage, status } = elements;
  const showStatus = (title: string | null, body = "") => {
    status.hidden = title === null;
    status.replaceChildren();
    if (title === null) return;
    const heading = document.createElement("strong");
    heading.textContent = title;
    status.append(heading);
    if (body) {
      const text = document.createElement("p");
      text.textContent = body;
      status.append(text);
    }
  };
  if (!webgl2Available()) {
    showStatus(lensText("noWebgl"), lensText("noWebglBody"));
    return null;
  }
  let renderer: THREE.WebGLRenderer;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, powerPreference: "high-performance" });
  } catch {
    showStatus(lensText("noWebgl"), lensText("noWebglBody"));
    return null;
  }
  const { quality, features, tuning } = settings;
  const num = (key: string) => Number(tuning[key] ?? 0);
  const coarse = matchMedia("(pointer: coarse)").matches;
  let palette = themePalette(settings.theme);
  renderer.setClearColor(0x000000, 0);
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  stage.append(renderer.domElement);
  renderer.domElement.className = "mistloom-canvas";

  const scene = new THREE.Scene();
  const fogDensity = coarse ? 0.019 : 0.022;
  scene.fog = new THREE.FogExp2(colour(palette.fog), fogDensity);
  const camera = new THREE.PerspectiveCamera(35, 16 / 9, 0.1, 110);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;
  controls.dampingFactor = num("orbit.damping");
  controls.rotateSpeed = 0.55;
  controls.zoomSpeed = 0.8;
  controls.enablePan = false;

  // ---- ripple field (ping-pong float targets)
  const gl = renderer.getContext();
  const floatTargets = renderer.extensions.has("EXT_color_buffer_float");
  const targetOptions: THREE.RenderTargetOptions = {
    type: floatTargets ? THREE.FloatType : THREE.HalfFloatType,
    format: THREE.RGBAFormat,
    minFilter: THREE.LinearFilter,
    magFilter: THREE.LinearFilter,
    depthBuffer: false,
    wrapS: THREE.ClampToEdgeWrapping,
    wrapT: THREE.ClampToEdgeWrapping,
  };
  void gl;
  const fieldTargets = [new THREE.WebGLRenderTarget(FIELD_WIDTH, FIELD_HEIGHT, targetOptions), new THREE.WebGLRenderTarget(FIELD_WIDTH, FIELD_HEIGHT, targetOptions)];
  let fieldIndex = 0;
  const drops = Array.from({ length: MAX_DROPS }, () => new THREE.Vector4());
  let dropCount = 0;
  const simMaterial = new THREE.RawShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: `precision highp float;\nin vec3 position;\nin vec2 uv;\n${SIM_VERTEX}`,
    fragmentShader: SIM_FRAGMENT,
    uniforms: {
      uPrev: { value: null },
      uTexel: { value: new THREE.Vector2(1 / FIELD_WIDTH, 1 / FIELD_HEIGHT) },
      uDamping: { value: num("ripple.damping") },
      uDrops: { value: drops },
      uDropCount: { value: 0 },
    },
    depthTest: false,
    depthWrite: false,
  });
  const simScene = new THREE.Scene();
  const simCamera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  simScene.add(new THREE.Mesh(new THREE.PlaneGeometry(2, 2), simMaterial));
  const clearField = () => {
    const previous = renderer.getRenderTarget();
    for (const target of fieldTargets) {
      renderer.setRenderTarget(target);
      renderer.clear(true, false, false);
    }
    renderer.setRenderTarget(previous);
    dropCount = 0;
  };
  const dropRipple = (x: number, z: number, amplitude: number, radiusPx: number) => {
    if (dropCount >= MAX_DROPS) return;
    const u = (x + FIELD_X) / (2 * FIELD_X);
    const v = 1 - (z - FIELD_Z0) / (FIELD_Z1 - FIELD_Z0);
    if (u < 0 || u > 1 || v < 0 || v > 1) return;
    drops[dropCount]!.set(u, v, Math.max(2.5, radiusPx), amplitude * 0.02);
    dropCount += 1;
  };
  const stepField = () => {
    const previous = renderer.getRenderTarget();
    simMaterial.uniforms.uPrev!.value = fieldTargets[fieldIndex]!.texture;
    simMaterial.uniforms.uDropCount!.value = dropCount;
    fieldIndex = 1 - fieldIndex;
    renderer.setRenderTarget(fieldTargets[fieldIndex]!);
    renderer.render(simScene, simCamera);
    renderer.setRenderTarget(previous);
    dropCount = 0;
  };

  // ---- rain lookup
  const lookupData = new Float32Array(256 * 4);
  const lookupTexture = new THREE.DataTexture(lookupData, 256, 1, THREE.RGBAFormat, THREE.FloatType);
  lookupTexture.minFilter = THREE.LinearFilter;
  lookupTexture.magFilter = THREE.LinearFilter;

  // ---- water
  const waterMaterial = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: WATER_VERTEX,
    fragmentShader: WATER_FRAGMENT,
    uniforms: {
      uField: { value: fieldTargets[0]!.texture },
      uLookup: { value: lookupTexture },
      uTexel: { value: new THREE.Vector2(1 / FIELD_WIDTH, 1 / FIELD_HEIGHT) },
      uDeep: { value: colour(palette.waterDeep) },
      uSurface: { value: colour(palette.waterSurface) },
      uMetal: { value: colour(palette.metalMiddle) },
      uFog: { value: colour(palette.fog) },
      uReflection: { value: num("water.reflection") },
      uNormal: { value: num("water.rippleNormal") * 40 },
      uGlow: { value: num("floorGlow.strength") },
      uFogDensity: { value: fogDensity },
      uPlotHalf: { value: PLOT_WIDTH / 2 },
    },
  });
  const water = new THREE.Mesh(new THREE.PlaneGeometry(2 * FIELD_X, FIELD_Z1 - FIELD_Z0), waterMaterial);
  water.rotation.x = -Math.PI / 2;
  water.position.set(0, WATER_Y, (FIELD_Z0 + FIELD_Z1) / 2);
  scene.add(water);

  // ---- mist band
  const mistMaterial = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: WATER_VERTEX,
    fragmentShader: MIST_FRAGMENT,
    uniforms: {
      uLookup: { value: lookupTexture },
      uColour: { value: colour(palette.mist) },
      uOpacity: { value: num("mist.opacity") },
      uTime: { value: 0 },
    },
    transparent: true,
    depthWrite: false,
  });
  const mistHeight = num("mist.height");
  const mist = new THREE.Mesh(new THREE.PlaneGeometry(PLOT_WIDTH * 1.01, mistHeight), mistMaterial);
  mist.position.set(0, WATER_Y + mistHeight / 2, 1.15);
  scene.add(mist);

  // ---- chains (data texture read by the pearls and the threads)
  const chainUniforms = {
    uChains: { value: null as THREE.DataTexture | null },
    uTime: { value: 0 },
    uWater: { value: WATER_Y },
    uHighlight: { value: new THREE.Vector4(INITIAL_SELECTION, 0, 0, 0) },
    uHoverPoint: { value: new THREE.Vector2() },
  };
  const pearlMaterial = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: PEARL_VERTEX,
    fragmentShader: PEARL_FRAGMENT,
    uniforms: {
      ...chainUniforms,
      uSize: { value: num("pearls.size") },
      uMaxSize: { value: num("pearls.maxSize") },
      uScale: { value: 10 },
      uDark: { value: colour(palette.metalDark) },
      uMiddle: { value: colour(palette.metalMiddle) },
      uBright: { value: colour(palette.metalBright) },
      uTint: { value: colour(palette.metalTint) },
      uAlpha: { value: num("pearls.alpha") },
      uSheen: { value: num("metal.sheen") },
    },
    transparent: true,
    depthWrite: false,
  });
  const lineMaterial = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: LINE_VERTEX,
    fragmentShader: LINE_FRAGMENT,
    uniforms: { ...chainUniforms, uMiddle: { value: colour(palette.metalMiddle) }, uBright: { value: colour(palette.metalBright) }, uAlpha: { value: num("metal.lineAlpha") } },
    transparent: true,
    depthWrite: false,
  });

  // ---- hover line and in-scene readout
  const hoverLine = new THREE.Line(
    new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(0, WATER_Y, CHART_Z), new THREE.Vector3(0, AXIS_TOP, CHART_Z)]),
    new THREE.LineBasicMaterial({ color: colour(palette.axisStrong), transparent: true, opacity: 0.55, fog: false }),
  );
  hoverLine.visible = false;
  scene.add(hoverLine);
  const readoutCanvas = document.createElement("canvas");
  readoutCanvas.width = READOUT_W;
  readoutCanvas.height = READOUT_H;
  const readoutTexture = new THREE.CanvasTexture(readoutCanvas);
  readoutTexture.colorSpace = THREE.SRGBColorSpace;
  const readoutSprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: readoutTexture, transparent: true, depthTest: false, fog: false }));
  readoutSprite.scale.set(2.4, (2.4 * READOUT_H) / READOUT_W, 1);
  readoutSprite.renderOrder = 10;
  readoutSprite.visible = false;
  scene.add(readoutSprite);

  // ---- data state
  let values: number[] = Array.from({ length: SERIES_LENGTH }, () => 0);
  let weather: MistloomWeatherEntry[] = Array.from({ length: SERIES_LENGTH }, () => ({ time: "--:--", precipitationMm: null, temperatureC: null, condition: null }));
  let weatherText = JSON.stringify(weather);
  let weatherRevision = 0;
  let field: RainField = rainField(values);
  let context: ChainContext = chainContext(field);
  let chains: ChainSet = buildChains(context, quality);
  let chainData = new Float32Array(0);
  let chainTexture: THREE.DataTexture | null = null;
  let pearls: THREE.Points | null = null;
  let threads: THREE.LineSegments | null = null;
  let axes: THREE.Group | null = null;
  let budget = new RippleBudget(quality.rippleEventsPerSecond);
  const rippleRandom = mulberry32(0x3c6ef372);
  let waterfall: PeakWaterfallLayer | null = null;
  let glints: GlintLayer | null = null;
  let impacts: ImpactLayer | null = null;
  let impactBudget = new ImpactBudget(quality.impactEventsPerSecond);
  const impactRandom = mulberry32(0xa54ff53a);
  let pointScale = 10;
  const waterfallLook = () => ({ bodyAlpha: num("waterfall.bodyAlpha"), filamentAlpha: num("waterfall.filamentAlpha") });
  const glintLook = () => ({ size: num("glints.size"), alpha: num("glints.alpha") });
  const impactLook = () => ({ foamAlpha: num("impacts.foamAlpha"), sprayAlpha: num("impacts.sprayAlpha") });

  const writeChains = () => {
    for (let i = 0; i < chains.count; i += 1) {
      const o = i * CHAIN_TEXELS * 4;
      chainData[o] = chains.x[i]!;
      chainData[o + 1] = chains.z[i]!;
      chainData[o + 2] = chains.head[i]!;
      chainData[o + 3] = chains.length[i]!;
      chainData[o + 4] = chains.alpha[i]!;
      chainData[o + 5] = chains.hour[i]!;
      chainData[o + 6] = chains.top[i]!;
      chainData[o + 7] = chains.pearls[i]!;
      chainData[o + 8] = chains.sway[i]!;
      chainData[o + 9] = chains.pearlPhase[i]!;
      chainData[o + 10] = chains.role[i]!;
      chainData[o + 11] = chains.level[i]!;
    }
    if (chainTexture) chainTexture.needsUpdate = true;
  };

  const buildChainLayers = () => {
    for (const layer of [pearls, threads]) {
      if (layer) {
        scene.remove(layer);
        layer.geometry.dispose();
      }
    }
    chainTexture?.dispose();
    pearls = threads = null;
    chainTexture = null;
    chains = buildChains(context, quality);
    if (chains.count === 0) return;
    const rows = Math.ceil(chains.count / CHAINS_PER_ROW);
    chainData = new Float32Array(CHAINS_PER_ROW * CHAIN_TEXELS * rows * 4);
    chainTexture = new THREE.DataTexture(chainData, CHAINS_PER_ROW * CHAIN_TEXELS, rows, THREE.RGBAFormat, THREE.FloatType);
    chainUniforms.uChains.value = chainTexture;
    pearlMaterial.uniforms.uChains!.value = chainTexture;
    lineMaterial.uniforms.uChains!.value = chainTexture;
    writeChains();
    const pearlCount = chains.count * PEARL_SLOTS;
    const chainIndex = new Float32Array(pearlCount);
    const slot = new Float32Array(pearlCount);
    for (let i = 0; i < pearlCount; i += 1) {
      chainIndex[i] = Math.floor(i / PEARL_SLOTS);
      slot[i] = i % PEARL_SLOTS;
    }
    const pearlGeometry = new THREE.BufferGeometry();
    pearlGeometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(pearlCount * 3), 3));
    pearlGeometry.setAttribute("aChain", new THREE.BufferAttribute(chainIndex, 1));
    pearlGeometry.setAttribute("aSlot", new THREE.BufferAttribute(slot, 1));
    pearlGeometry.boundingSphere = new THREE.Sphere(new THREE.Vector3(0, 3, 0), 20);
    pearls = new THREE.Points(pearlGeometry, pearlMaterial);
    pearls.frustumCulled = false;
    const lineChain = new Float32Array(chains.count * 2);
    const lineEnd = new Float32Array(chains.count * 2);
    for (let i = 0; i < chains.count * 2; i += 1) {
      lineChain[i] = Math.floor(i / 2);
      lineEnd[i] = i % 2;
    }
    const lineGeometry = new THREE.BufferGeometry();
    lineGeometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(chains.count * 6), 3));
    lineGeometry.setAttribute("aChain", new THREE.BufferAttribute(lineChain, 1));
    lineGeometry.setAttribute("aEnd", new THREE.BufferAttribute(lineEnd, 1));
    threads = new THREE.LineSegments(lineGeometry, lineMaterial);
    threads.frustumCulled = false;
    scene.add(threads, pearls);
  };

  // The waterfall, glints and impacts of the current series; the old ones' resources are released.
  const buildEffectLayers = () => {
    for (const layer of [waterfall, glints, impacts]) {
      if (layer) {
        scene.remove(layer.object);
        layer.dispose();
      }
    }
    waterfall = new PeakWaterfallLayer(field, quality.waterfallFilaments, palette, waterfallLook());
    glints = new GlintLayer(field, quality.waterGlints, palette, glintLook());
    glints.setScale(pointScale);
    impacts = new ImpactLayer(quality.impactPearls, palette, impactLook());
    impacts.setScale(pointScale);
    impactBudget = new ImpactBudget(quality.impactEventsPerSecond);
    scene.add(waterfall.object, glints.object, impacts.object);
  };

  const buildAxes = () => {
    if (axes) {
      scene.remove(axes);
      disposeObject(axes);
    }
    const group = new THREE.Group();
    const lineMaterial = new THREE.LineBasicMaterial({ color: colour(palette.axisLine), transparent: true, opacity: 0.8, fog: false });
    const tickMaterial = new THREE.LineBasicMaterial({ color: colour(palette.axisTick), transparent: true, opacity: 0.55, fog: false });
    const baseY = WATER_Y - 0.04;
    const points = [new THREE.Vector3(hourX(0), baseY, CHART_Z), new THREE.Vector3(hourX(24), baseY, CHART_Z)];
    group.add(new THREE.Line(new THREE.BufferGeometry().setFromPoints(points), lineMaterial));
    const ticks: THREE.Vector3[] = [];
    for (let hour = 0; hour <= 24; hour += 2) {
      ticks.push(new THREE.Vector3(hourX(hour), baseY, CHART_Z), new THREE.Vector3(hourX(hour), baseY - 0.12, CHART_Z));
      const label = textSprite(hourLabel(hour), palette.axisTime, 0.3);
      label.position.set(hourX(hour), baseY - 0.38, CHART_Z);
      group.add(label);
    }
    const left = hourX(0) - 0.25;
    for (const value of [0, field.axisMax / 2, field.axisMax]) {
      const y = valueY(value, field.axisMax);
      ticks.push(new THREE.Vector3(left, y, CHART_Z), new THREE.Vector3(left + 0.18, y, CHART_Z));
      const label = textSprite(tickLabel(value), palette.axisValue, 0.3);
      label.center.set(1, 0.5);
      label.position.set(left - 0.1, y, CHART_Z);
      group.add(label);
    }
    ticks.push(new THREE.Vector3(left + 0.09, WATER_Y, CHART_Z), new THREE.Vector3(left + 0.09, AXIS_TOP, CHART_Z));
    const unit = textSprite(lensText("unit"), palette.axisUnit, 0.26);
    unit.center.set(0, 0);
    unit.position.set(left - 0.2, AXIS_TOP + 0.25, CHART_Z);
    group.add(unit);
    group.add(new THREE.LineSegments(new THREE.BufferGeometry().setFromPoints(ticks), tickMaterial));
    group.visible = features.showAxes && !dragging;
    axes = group;
    scene.add(group);
  };

  const applyFeatures = () => {
    if (axes) axes.visible = features.showAxes && !dragging;
    water.visible = features.showWater;
    mist.visible = features.showMist;
    if (threads) threads.visible = features.showRainLines;
    if (pearls) pearls.visible = features.showPearls;
    if (waterfall) waterfall.object.visible = features.showPeakWaterfall && waterfall.object.children.length > 0;
    if (glints) glints.object.visible = features.showWaterGlints && glints.set.count > 0;
    // The impact layer (foam, droplets, crowns) is never shown, whatever its switch says.
    if (impacts) impacts.object.visible = false;
  };

  const sound = new RainSound(coarse || isSmallDevice(innerWidth, innerHeight), (on) => soundListeners.forEach((listener) => listener(on)));
  const soundListeners: ((on: boolean) => void)[] = [];

  const rebuild = () => {
    field = rainField(values);
    context = chainContext(field, num("rain.baseWeight"), num("rain.exponent"));
    const lookup = rainLookup(field);
    for (let i = 0; i < 256; i += 1) lookupData[i * 4] = lookup[i]!;
    lookupTexture.needsUpdate = true;
    buildAxes();
    buildChainLayers();
    buildEffectLayers();
    budget = new RippleBudget(quality.rippleEventsPerSecond);
    clearField();
    applyFeatures();
  };

  function applyRainfall(input: unknown): void {
    if (!Array.isArray(input) || input.length !== SERIES_LENGTH) throw new Error(lensText("wrongCount", { n: SERIES_LENGTH }));
    if (!input.every((value) => typeof value === "number" && Number.isFinite(value) && value >= 0)) throw new Error(lensText("wrongValue"));
    const next = [...(input as number[])];
    sound.setGain(rainGain(next));
    if (next.every((value, i) => value === values[i])) {
      drawReadouts(true);
      return;
    }
    values = next;
    rebuild();
    drawReadouts(true);
    requestDraw();
  }

  // ---- framing
  let fitted = 16;
  const framing = () => {
    const width = Math.max(1, stage.clientWidth || innerWidth);
    const height = Math.max(1, stage.clientHeight || innerHeight);
    renderer.setPixelRatio(pixelRatio(devicePixelRatio, width, height, coarse));
    renderer.setSize(width, height, false);
    const device = deviceClass(width, height);
    const small = isSmallLandscapePhone(width, height);
    const preset = (part: string) => new THREE.Vector3(num(`camera.${device}.${part}.x`), num(`camera.${device}.${part}.y`), num(`camera.${device}.${part}.z`));
    const position = preset("position");
    const target = preset("target");
    target.y += num("camera.frameTargetYOffset");
    const bottom = WATER_Y - 0.62;
    const top = AXIS_TOP + 0.5;
    if (small) target.set(0, (bottom + top) / 2, target.z);
    camera.fov = num(`camera.${device}.fov`);
    camera.aspect = width / height;
    const direction = position.clone().sub(target).normalize();
    const presetDistance = position.distanceTo(target);
    const corners: THREE.Vector3[] = [];
    for (const x of [hourX(0) - 1.1, hourX(24) + 0.5]) for (const y of [bottom, top]) for (const z of [CHART_Z, -0.3]) corners.push(new THREE.Vector3(x, y, z));
    const fits = (distance: number) => {
      camera.position.copy(target).addScaledVector(direction, distance);
      camera.lookAt(target);
      camera.updateProjectionMatrix();
      camera.updateMatrixWorld(true);
      return corners.every((corner) => {
        const p = corner.clone().project(camera);
        return Math.abs(p.x) <= 0.96 && Math.abs(p.y) <= 0.96 && p.z < 1;
      });
    };
    let low = 1;
    let high = 120;
    for (let k = 0; k < 40; k += 1) {
      const middle = (low + high) / 2;
      if (fits(middle)) high = middle;
      else low = middle;
    }
    fitted = high;
    const distance = small ? fitted : Math.max(presetDistance, fitted);
    camera.position.copy(target).addScaledVector(direction, distance);
    camera.lookAt(target);
    camera.updateProjectionMatrix();
    controls.target.copy(target);
    controls.minDistance = num("orbit.minDistance");
    controls.maxDistance = Math.max(num("orbit.maxDistance"), 1.25 * fitted);
    const azimuth = THREE.MathUtils.degToRad(num("orbit.azimuthDeg"));
    controls.minAzimuthAngle = -azimuth;
    controls.maxAzimuthAngle = azimuth;
    controls.minPolarAngle = THREE.MathUtils.degToRad(num("orbit.minPolarDeg"));
    controls.maxPolarAngle = THREE.MathUtils.degToRad(num("orbit.maxPolarDeg"));
    controls.update();
    pointScale = (height * renderer.getPixelRatio()) / (2 * Math.tan(THREE.MathUtils.degToRad(camera.fov) / 2)) / 10;
    pearlMaterial.uniforms.uScale!.value = pointScale;
    glints?.setScale(pointScale);
    impacts?.setScale(pointScale);
    requestDraw();
  };
  let refitToken = 0;
  const requestFit = () => {
    const token = ++refitToken;
    framing();
    requestAnimationFrame(() => token === refitToken && framing());
    void delay(240).then(() => token === refitToken && framing());
  };
  addEventListener("resize", requestFit);
  addEventListener("orientationchange", requestFit);
  visualViewport?.addEventListener("resize", requestFit);

  // ---- pointer
  let hovering = false;
  let hoverHour = INITIAL_SELECTION;
  let selected = INITIAL_SELECTION;
  let dragging = false;
  let burst = 0;
  let hoverDropClock = 0;
  let press: { x: number; y: number } | null = null;
  const raycaster = new THREE.Raycaster();
  const chartPlane = new THREE.Plane(new THREE.Vector3(0, 0, 1), -CHART_Z);
  const hoverPoint = new THREE.Vector3();
  const canvas = renderer.domElement;
  const pointerHour = (event: PointerEvent | MouseEvent): { hour: number; inside: boolean; point: THREE.Vector3 } | null => {
    const rect = canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
    raycaster.setFromCamera(ndc, camera);
    const point = new THREE.Vector3();
    if (!raycaster.ray.intersectPlane(chartPlane, point)) return null;
    const hour = Math.min(24, Math.max(0, (point.x / PLOT_WIDTH + 0.5) * 24));
    const inside = point.x >= hourX(0) && point.x <= hourX(24) && point.y >= WATER_Y - 0.2 && point.y <= AXIS_TOP;
    return { hour, inside, point };
  };
  const endHover = () => {
    hovering = false;
    press = null;
    setDragging(false);
    drawReadouts(false);
  };
  const setDragging = (value: boolean) => {
    dragging = value;
    if (axes) axes.visible = features.showAxes && !dragging;
  };
  controls.addEventListener("start", () => setDragging(true));
  controls.addEventListener("end", () => setDragging(false));
  canvas.addEventListener("pointermove", (event) => {
    const hit = pointerHour(event);
    hovering = hit !== null && hit.inside && !dragging;
    if (hit) {
      hoverHour = hit.hour;
      hoverPoint.copy(hit.point);
    }
    drawReadouts(false);
  });
  canvas.addEventListener("pointerdown", (event) => {
    press = { x: event.clientX, y: event.clientY };
  });
  canvas.addEventListener("pointerup", (event) => {
    if (press && Math.hypot(event.clientX - press.x, event.clientY - press.y) < 5) {
      const hit = pointerHour(event);
      if (hit) {
        selected = Math.round(hit.hour);
        burst = 1.55;
        dropRipple(hit.point.x, 0.9, num("ripple.dropClick") * (0.6 + 0.82), 6);
        drawReadouts(true);
      }
    }
    press = null;
  });
  canvas.addEventListener("dblclick", () => resetView());
  canvas.addEventListener("pointerleave", endHover);
  canvas.addEventListener("pointercancel", endHover);
  addEventListener("blur", endHover);

  function resetView(): void {
    selected = INITIAL_SELECTION;
    burst = 0.7;
    framing();
    drawReadouts(true);
  }

  // ---- readouts
  let readoutKey = "";
  function drawReadouts(force: boolean): void {
    const hour = hovering ? hoverHour : selected;
    const index = Math.min(SERIES_LENGTH - 1, Math.round(hour));
    const entry = weather[index]!;
    const value = readoutValue(interpolated(values, hour), entry.precipitationMm);
    elements.readoutTime.textContent = entry.time;
    elements.readoutValue.textContent = `${value} mm/h`;
    hoverLine.visible = hovering;
    readoutSprite.visible = hovering;
    const highlight = chainUniforms.uHighlight.value;
    highlight.set(selected, hoverHour, hovering ? 1 : 0, 0);
    chainUniforms.uHoverPoint.value.set(hoverPoint.x, hoverPoint.z);
    if (hovering) {
      const x = hourX(hoverHour);
      hoverLine.position.x = x;
      const side = hoverHour > 16 ? -1 : 1;
      readoutSprite.position.set(x + side * 1.45 + num("readout.offsetX"), valueY(interpolated(values, hoverHour), field.axisMax) + 0.9 + num("readout.offsetY"), CHART_Z + 0.05);
    }
    const fontReady = document.documentElement.classList.contains("standard-galactic") ? document.fonts.check("32px 'Standard Galactic'") : true;
    const key = [index, value, palette.panel, weatherRevision, fontReady].join("|");
    if (!force && key === readoutKey) return;
    readoutKey = key;
    const g = readoutCanvas.getContext("2d")!;
    const family = document.documentElement.classList.contains("standard-galactic") && fontReady ? "'Standard Galactic', system-ui" : "system-ui, sans-serif";
    g.clearRect(0, 0, READOUT_W, READOUT_H);
    g.fillStyle = `${palette.panel}d9`;
    g.strokeStyle = `${palette.accent}80`;
    g.lineWidth = 2;
    g.beginPath();
    g.roundRect(4, 4, READOUT_W - 8, READOUT_H - 8, 22);
    g.fill();
    g.stroke();
    g.fillStyle = palette.textSoft;
    g.font = `500 34px ${family}`;
    g.fillText(entry.time, 30, 58);
    g.fillStyle = palette.textStrong;
    g.font = `600 76px ${family}`;
    g.fillText(value, 28, 140);
    const valueWidth = g.measureText(value).width;
    g.fillStyle = palette.textMiddle;
    g.font = `500 30px ${family}`;
    g.fillText(lensText("unit"), 40 + valueWidth, 140);
    g.fillStyle = palette.textMiddle;
    g.font = `500 30px ${family}`;
    g.fillText(entry.temperatureC === null ? lensText("noTemperature") : `${Math.round(entry.temperatureC)}°C`, 30, 196);
    g.fillText(entry.condition ?? lensText("noCondition"), 30, 238, READOUT_W - 60);
    readoutTexture.needsUpdate = true;
  }

  // ---- frame loop
  const reducedMotion = matchMedia("(prefers-reduced-motion: reduce)");
  // Runs on its own until a host says otherwise.
  let active = true;
  let frame = 0;
  let last = 0;
  let elapsed = 0;
  let drawn = 0;
  const crossed = (i: number) => {
    const d = chains.downpour[i]!;
    if (budget.trySpend(rippleChance(d, chains.role[i]!), rippleRandom())) {
      const s = rippleStrength(chains.level[i]!, d);
      dropRipple(chains.x[i]!, chains.z[i]!, num("ripple.dropRain") * (0.6 + s), 3 + s * 3);
    }
    if (impacts?.object.visible && impactRandom() < impactChance(d, chains.role[i]!) && impactBudget.trySpend()) {
      impacts.spawn(chains.x[i]!, chains.z[i]!, impactStrength(chains.level[i]!, d), impactRandom);
    }
  };
  const render = () => {
    chainUniforms.uTime.value = elapsed;
    pearlMaterial.uniforms.uTime!.value = elapsed;
    lineMaterial.uniforms.uTime!.value = elapsed;
    mistMaterial.uniforms.uTime!.value = elapsed;
    waterfall?.setTime(elapsed);
    stepField();
    waterMaterial.uniforms.uField!.value = fieldTargets[fieldIndex]!.texture;
    controls.update();
    renderer.render(scene, camera);
    drawn += 1;
  };
  const tick = (now: number) => {
    frame = 0;
    if (!active || document.hidden) return;
    const dt = last === 0 ? 1 / 60 : Math.min(0.04, (now - last) / 1000);
    last = now;
    burst = Math.max(0, burst - 1.1 * dt);
    if (reducedMotion.matches) {
      elapsed = 6.2;
    } else {
      elapsed += dt;
      budget.grow(dt);
      if (impacts?.object.visible) impactBudget.grow(dt);
      if (chains.count > 0) {
        stepChains(chains, context, dt, burst, crossed);
        writeChains();
      }
      if (glints?.object.visible) glints.step(dt);
      if (impacts?.object.visible) impacts.step(dt);
      if (hovering) {
        hoverDropClock += dt;
        if (hoverDropClock >= 0.18) {
          hoverDropClock = 0;
          dropRipple(hoverPoint.x, 0.9, num("ripple.dropClick") * (0.6 + 0.34 + 0.28 * level(field, hoverHour)), 5);
        }
      }
    }
    render();
    frame = requestAnimationFrame(tick);
  };
  function requestDraw(): void {
    if (!frame && active && !document.hidden) frame = requestAnimationFrame(tick);
    else if (!active) render();
  }
  const run = () => {
    const running = active && !document.hidden;
    if (running && !frame) {
      last = 0;
      frame = requestAnimationFrame(tick);
    } else if (!running && frame) {
      cancelAnimationFrame(frame);
      frame = 0;
    }
    sound.visibility(running);
  };
  document.addEventListener("visibilitychange", run);
  addEventListener("pointerdown", () => sound.gesture(), true);
  addEventListener("keydown", () => sound.gesture(), true);
  addEventListener("pagehide", () => {
    active = false;
    run();
    sound.stop();
  });

  // ---- lost context
  canvas.addEventListener("webglcontextlost", (event) => {
    event.preventDefault();
    showStatus(lensText("contextLost"));
  });
  canvas.addEventListener("webglcontextrestored", () => {
    showStatus(null);
    rebuild();
    requestDraw();
  });

  const applyPalette = () => {
    const root = elements.root.style;
    root.setProperty("--ml-bg-top", palette.backgroundTop);
    root.setProperty("--ml-bg-middle", palette.backgroundMiddle);
    root.setProperty("--ml-bg-bottom", palette.backgroundBottom);
    root.setProperty("--ml-panel", palette.panel);
    root.setProperty("--ml-accent", palette.accent);
    root.setProperty("--ml-text-strong", palette.textStrong);
    root.setProperty("--ml-text-middle", palette.textMiddle);
    root.setProperty("--ml-text-soft", palette.textSoft);
    (scene.fog as THREE.FogExp2).color.set(palette.fog);
    waterMaterial.uniforms.uDeep!.value.set(palette.waterDeep);
    waterMaterial.uniforms.uSurface!.value.set(palette.waterSurface);
    waterMaterial.uniforms.uMetal!.value.set(palette.metalMiddle);
    waterMaterial.uniforms.uFog!.value.set(palette.fog);
    mistMaterial.uniforms.uColour!.value.set(palette.mist);
    pearlMaterial.uniforms.uDark!.value.set(palette.metalDark);
    pearlMaterial.uniforms.uMiddle!.value.set(palette.metalMiddle);
    pearlMaterial.uniforms.uBright!.value.set(palette.metalBright);
    pearlMaterial.uniforms.uTint!.value.set(palette.metalTint);
    lineMaterial.uniforms.uMiddle!.value.set(palette.metalMiddle);
    lineMaterial.uniforms.uBright!.value.set(palette.metalBright);
    (hoverLine.material as THREE.LineBasicMaterial).color.set(palette.axisStrong);
    for (const layer of [waterfall, glints, impacts]) layer?.setPalette(palette);
  };

  applyPalette();
  rebuild();
  framing();
  drawReadouts(true);
  render();
  run();

  const api: MistloomWindowApi = {
    setSeries(series: unknown) {
      let checked;
      try {
        checked = checkSeries(series);
      } catch {
        throw new TypeError("Invalid Mistloom weather series");
      }
      const text = JSON.stringify(checked.weather);
      if (text !== weatherText) {
        weatherText = text;
        weather = checked.weather;
        weatherRevision += 1;
      }
      applyRainfall(checked.rainfall);
      drawReadouts(true);
    },
    setActive(flag: boolean) {
      active = flag === true;
      run();
      if (active) sound.gesture();
    },
  };

  return {
    api,
    applyRainfall,
    rainfall: () => [...values],
    soundButtonState: () => sound.enabled,
    toggleSound: () => sound.toggle(),
    resetView,
    setTuning(key, value) {
      tuning[key] = value;
      if (key === "ripple.damping") simMaterial.uniforms.uDamping!.value = value;
      if (key === "mist.opacity") mistMaterial.uniforms.uOpacity!.value = value;
      if (key === "pearls.size") pearlMaterial.uniforms.uSize!.value = value;
      if (key === "pearls.maxSize") pearlMaterial.uniforms.uMaxSize!.value = value;
      if (key === "pearls.alpha") pearlMaterial.uniforms.uAlpha!.value = value;
      if (key === "metal.sheen") pearlMaterial.uniforms.uSheen!.value = value;
      if (key === "metal.lineAlpha") lineMaterial.uniforms.uAlpha!.value = value;
      if (key === "water.reflection") waterMaterial.uniforms.uReflection!.value = value;
      if (key === "floorGlow.strength") waterMaterial.uniforms.uGlow!.value = value;
      if (key === "orbit.damping") controls.dampingFactor = Number(value);
      if (key === "mist.color") mistMaterial.uniforms.uColour!.value.set(String(value));
      if (key.startsWith("waterfall.")) waterfall?.setLook(waterfallLook());
      if (key.startsWith("glints.")) glints?.setLook(glintLook());
      if (key.startsWith("impacts.")) impacts?.setLook(impactLook());
      if (key.startsWith("camera.") || key.startsWith("orbit.")) framing();
      drawReadouts(true);
      requestDraw();
    },
    setFeature(key, value) {
      if (key in features) (features as unknown as Record<string, boolean>)[key] = value;
      applyFeatures();
      requestDraw();
    },
    setTheme(base) {
      palette = themePalette(base);
      applyPalette();
      buildAxes();
      applyFeatures();
      drawReadouts(true);
      requestDraw();
    },
    palette: () => palette,
    stats: () => ({
      chains: chains.count,
      axisMax: field.axisMax,
      spans: field.spans,
      gain: sound.gain,
      drawn,
      active,
      waterfall: { filaments: waterfall?.filaments.count ?? 0, bodies: waterfall?.bodies.length ?? 0, visible: waterfall?.object.visible ?? false },
      glints: {
        count: glints?.set.count ?? 0,
        lit: glints ? glints.set.age.filter((age, i) => age > 0 && age < glints!.set.life[i]!).length : 0,
        visible: glints?.object.visible ?? false,
      },
      impacts: { capacity: impacts?.pool.capacity ?? 0, live: impacts ? liveParticles(impacts.pool) : 0, visible: impacts?.object.visible ?? false },
    }),
    ...{ onSound: (listener: (on: boolean) => void) => soundListeners.push(listener) },
  } as LensHandle & { onSound(listener: (on: boolean) => void): void };
}

export { DEFAULT_RAINFALL };
