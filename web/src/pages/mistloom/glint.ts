// Water glints: short sparkles of light on the water in front of the curtain,
// where the rain lights the surface. Each glint lives a fraction of a second,
// swells and fades, and is born again elsewhere; more of them are born under
// the hours of heavier rain, none under dry hours.
//
// Contract: the glint data is pure and deterministic (mulberry32 with a fixed
// seed); `stepGlints` ages every glint by dt and re-seeds those whose life is
// over, so the set never grows. A dry series has no glints. The count is the
// `waterGlints` budget, bounded by GLINT_LIMIT.

import * as THREE from "three";
import { presence } from "@/weather/mistloom-series";
import type { MistloomPalette } from "./lens-settings";
import { CURTAIN_THICKNESS, CURTAIN_Z, hourX, level, mulberry32, STAGE_FRONT_Z, WATER_Y, type RainField } from "./rain-chains";

export const GLINT_LIMIT = 20_000;
const GLINT_SEED = 0xbb67ae85;
const HOUR_BINS = 96;
// The nearest and farthest water a glint is born on (world z).
export const GLINT_NEAR_Z = STAGE_FRONT_Z;
export const GLINT_FAR_Z = CURTAIN_Z + CURTAIN_THICKNESS / 2;

interface GlintSet {
  count: number;
  x: Float32Array;
  z: Float32Array;
  age: Float32Array; // seconds
  life: Float32Array; // seconds, > 0
  size: Float32Array; // 0…1
  light: Float32Array; // the brightness of the glint's place, 0…1
  // Where glints are born: cumulative hour-bin weights.
  cumulative: Float64Array;
  random: () => number;
}

// Brightness over a glint's life: 0 at birth and death, 1 halfway.
export function glintIntensity(age: number, life: number): number {
  if (!(life > 0) || age <= 0 || age >= life) return 0;
  const s = Math.sin((Math.PI * age) / life);
  return s * s;
}

function birthWeights(field: RainField): Float64Array {
  const cumulative = new Float64Array(HOUR_BINS);
  let total = 0;
  for (let bin = 0; bin < HOUR_BINS; bin += 1) {
    const hour = ((bin + 0.5) / HOUR_BINS) * 24;
    total += presence(field.values, hour) * (0.15 + Math.min(1, level(field, hour)));
    cumulative[bin] = total;
  }
  return cumulative;
}

// Gives glint i a new place, life and size; `lifeFraction` (0…1) is where in that life it starts.
function seedGlint(set: GlintSet, i: number, field: RainField, lifeFraction: number): void {
  const { random, cumulative } = set;
  const total = cumulative[HOUR_BINS - 1]!;
  const pick = random() * total;
  let bin = 0;
  while (bin < HOUR_BINS - 1 && cumulative[bin]! <= pick) bin += 1;
  const hour = ((bin + random()) / HOUR_BINS) * 24;
  // Denser near the curtain, thinning towards the front edge.
  const depth = random() ** 1.6;
  set.x[i] = hourX(hour) + (random() - 0.5) * 0.12;
  set.z[i] = GLINT_FAR_Z + depth * (GLINT_NEAR_Z - GLINT_FAR_Z);
  set.life[i] = 0.25 + random() * 0.65;
  set.age[i] = Math.min(0.999, Math.max(0, lifeFraction)) * set.life[i]!;
  set.size[i] = random();
  set.light[i] = Math.min(1, 0.25 + Math.min(1, level(field, hour)) * 0.75) * (1 - depth * 0.5);
}

export function buildGlints(field: RainField, budget: number): GlintSet {
  const count = field.peak > 0 ? Math.min(GLINT_LIMIT, Math.max(0, Math.floor(budget))) : 0;
  const set: GlintSet = {
    count,
    x: new Float32Array(count),
    z: new Float32Array(count),
    age: new Float32Array(count),
    life: new Float32Array(count),
    size: new Float32Array(count),
    light: new Float32Array(count),
    cumulative: birthWeights(field),
    random: mulberry32(GLINT_SEED),
  };
  // Born at random points of their lives, so they do not flash together.
  for (let i = 0; i < count; i += 1) seedGlint(set, i, field, set.random());
  return set;
}

// Ages the glints by dt seconds; a glint whose life is over is born again elsewhere.
export function stepGlints(set: GlintSet, field: RainField, dt: number): void {
  for (let i = 0; i < set.count; i += 1) {
    const age = set.age[i]! + dt;
    if (age >= set.life[i]!) {
      const leftover = age - set.life[i]!;
      seedGlint(set, i, field, 0);
      // What is left of the step counts towards the new life.
      set.age[i] = leftover % set.life[i]!;
    } else set.age[i] = age;
  }
}

// ---------------------------------------------------------------- drawing

const GLINT_VERTEX = /* glsl */ `
uniform float uSize;
uniform float uScale;
in float aLight;
in float aSize;
out float vLight;
void main() {
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  gl_Position = projectionMatrix * mv;
  gl_PointSize = aLight > 0.0 ? min(24.0, uSize * (0.6 + aSize) * uScale / -mv.z) : 0.0;
  vLight = aLight;
}`;

const GLINT_FRAGMENT = /* glsl */ `
uniform vec3 uBright;
uniform vec3 uTint;
uniform float uAlpha;
in float vLight;
out vec4 outColor;
void main() {
  if (vLight <= 0.0) discard;
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float core = exp(-9.0 * dot(p, p));
  // A flat star: the glint stretched along the water's horizontal.
  float rays = exp(-40.0 * p.y * p.y) * (1.0 - abs(p.x)) * 0.7 + exp(-40.0 * p.x * p.x) * (1.0 - abs(p.y)) * 0.25;
  float shape = max(core, rays);
  if (shape < 0.01) discard;
  outColor = vec4(mix(uTint, uBright, core), uAlpha * vLight * shape);
}`;

interface GlintLook {
  size: number;
  alpha: number;
}

// The layer's graphics: one point per glint, its brightness written each step.
export class GlintLayer {
  readonly object: THREE.Points;
  readonly set: GlintSet;
  private readonly material: THREE.ShaderMaterial;
  private readonly lightAttribute: THREE.BufferAttribute;
  private readonly positionAttribute: THREE.BufferAttribute;

  constructor(
    private readonly field: RainField,
    budget: number,
    palette: MistloomPalette,
    look: GlintLook,
  ) {
    this.set = buildGlints(field, budget);
    const count = this.set.count;
    this.material = new THREE.ShaderMaterial({
      glslVersion: THREE.GLSL3,
      vertexShader: GLINT_VERTEX,
      fragmentShader: GLINT_FRAGMENT,
      uniforms: {
        uSize: { value: look.size },
        uScale: { value: 10 },
        uBright: { value: new THREE.Color(palette.metalBright) },
        uTint: { value: new THREE.Color(palette.metalMiddle) },
        uAlpha: { value: look.alpha },
      },
      transparent: true,
      depthWrite: false,
      blending: THREE.AdditiveBlending,
    });
    const geometry = new THREE.BufferGeometry();
    this.positionAttribute = new THREE.BufferAttribute(new Float32Array(count * 3), 3);
    this.lightAttribute = new THREE.BufferAttribute(new Float32Array(count), 1);
    this.positionAttribute.setUsage(THREE.DynamicDrawUsage);
    this.lightAttribute.setUsage(THREE.DynamicDrawUsage);
    geometry.setAttribute("position", this.positionAttribute);
    geometry.setAttribute("aLight", this.lightAttribute);
    geometry.setAttribute("aSize", new THREE.BufferAttribute(this.set.size, 1));
    this.object = new THREE.Points(geometry, this.material);
    this.object.name = "water-glints";
    this.object.frustumCulled = false;
    this.object.renderOrder = 3;
    this.write();
  }

  step(dt: number): void {
    if (this.set.count === 0) return;
    stepGlints(this.set, this.field, dt);
    this.write();
  }

  private write(): void {
    const { set } = this;
    const position = this.positionAttribute.array as Float32Array;
    const light = this.lightAttribute.array as Float32Array;
    for (let i = 0; i < set.count; i += 1) {
      position[i * 3] = set.x[i]!;
      position[i * 3 + 1] = WATER_Y + 0.004;
      position[i * 3 + 2] = set.z[i]!;
      light[i] = glintIntensity(set.age[i]!, set.life[i]!) * set.light[i]!;
    }
    this.positionAttribute.needsUpdate = true;
    this.lightAttribute.needsUpdate = true;
  }

  setScale(scale: number): void {
    this.material.uniforms.uScale!.value = scale;
  }

  setPalette(palette: MistloomPalette): void {
    this.material.uniforms.uBright!.value.set(palette.metalBright);
    this.material.uniforms.uTint!.value.set(palette.metalMiddle);
  }

  setLook(look: GlintLook): void {
    this.material.uniforms.uSize!.value = look.size;
    this.material.uniforms.uAlpha!.value = look.alpha;
  }

  dispose(): void {
    this.object.geometry.dispose();
    this.material.dispose();
  }
}
