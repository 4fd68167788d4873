// The peak waterfall: over every downpour span a translucent falling body of
// water and a bundle of fast bright filaments, so the hours of the heaviest
// rain read as a waterfall in front of the pearl curtain.
//
// Contract: `buildWaterfall` and `waterfallBodies` are pure and deterministic
// (mulberry32 with a fixed seed): the same series always gives the same
// waterfall. A filament loops for ever along its own fall; where it is at a
// time is `filamentSpan`, which the vertex shader repeats, so the layer costs
// the script nothing per frame. A dry series or one without downpour spans has
// no waterfall at all. The filament count is bounded by WATERFALL_LIMIT
// whatever budget is asked for.

import * as THREE from "three";
import { effective, downpourWeight } from "@/weather/mistloom-series";
import type { MistloomPalette } from "./lens-settings";
import { AXIS_TOP, CURTAIN_THICKNESS, CURTAIN_Z, hourX, mulberry32, valueY, WATER_Y, type RainField } from "./rain-chains";

export const WATERFALL_LIMIT = 20_000;
const WATERFALL_SEED = 0x6a09e667;
// How far the waterfall's crest stands above the rain curve.
const CREST = 0.18;

// Every filament in flat arrays (index = filament).
interface WaterfallSet {
  count: number;
  hour: Float32Array;
  x: Float32Array;
  z: Float32Array;
  top: Float32Array;
  length: Float32Array;
  speed: Float32Array; // world units per second
  phase: Float32Array; // 0…1: where along its loop the filament is at time 0
  alpha: Float32Array;
}

interface WaterfallBody {
  from: number; // hours
  to: number;
  top: number; // y of the crest
}

// The crest of the waterfall at an hour: the rain curve on the axis scale, a little above it.
export const crestAt = (field: RainField, hour: number) => Math.min(AXIS_TOP, valueY(effective(field.values, hour), field.axisMax) + CREST);

// One body per downpour span, as tall as the highest point of the curve in it.
export function waterfallBodies(field: RainField): WaterfallBody[] {
  if (field.peak <= 0) return [];
  return field.spans.map(([from, to]) => {
    let top = WATER_Y;
    for (let k = 0; k <= 32; k += 1) top = Math.max(top, crestAt(field, from + ((to - from) * k) / 32));
    return { from, to, top };
  });
}

function emptySet(count: number): WaterfallSet {
  return {
    count,
    hour: new Float32Array(count),
    x: new Float32Array(count),
    z: new Float32Array(count),
    top: new Float32Array(count),
    length: new Float32Array(count),
    speed: new Float32Array(count),
    phase: new Float32Array(count),
    alpha: new Float32Array(count),
  };
}

// `budget` filaments spread over the spans by their length.
export function buildWaterfall(field: RainField, budget: number): WaterfallSet {
  const spans = field.peak > 0 ? field.spans : [];
  const count = spans.length > 0 ? Math.min(WATERFALL_LIMIT, Math.max(0, Math.floor(budget))) : 0;
  const set = emptySet(count);
  if (count === 0) return set;
  const total = spans.reduce((sum, [from, to]) => sum + (to - from), 0);
  const random = mulberry32(WATERFALL_SEED);
  for (let i = 0; i < count; i += 1) {
    let pick = random() * total;
    let hour = spans.at(-1)![1];
    for (const [from, to] of spans) {
      if (pick <= to - from) {
        hour = from + pick;
        break;
      }
      pick -= to - from;
    }
    const top = crestAt(field, hour);
    const d = downpourWeight(field.values, hour);
    set.hour[i] = hour;
    set.x[i] = hourX(hour) + (random() - 0.5) * 0.05;
    // In the front half of the curtain, so the falls stand before the chains.
    set.z[i] = CURTAIN_Z + random() * CURTAIN_THICKNESS * 0.5;
    set.top[i] = top;
    set.length[i] = Math.min(top - WATER_Y, 0.35 + random() * 0.9);
    set.speed[i] = 3.4 + random() * 2.2 + d;
    set.phase[i] = random();
    set.alpha[i] = 0.35 + 0.65 * d * (0.6 + random() * 0.4);
  }
  return set;
}

// The visible part [low, high] of a filament at time t, or null while it is
// wholly above its crest or under the water. It enters at the crest, falls at
// its speed, leaves under the water line and enters again.
export function filamentSpan(top: number, length: number, speed: number, phase: number, t: number): [number, number] | null {
  const range = top - WATER_Y + length;
  if (range <= 0 || speed <= 0) return null;
  const loop = phase + (t * speed) / range;
  const low = top - (loop - Math.floor(loop)) * range;
  const from = Math.max(WATER_Y, low);
  const to = Math.min(top, low + length);
  return to > from ? [from, to] : null;
}

// ---------------------------------------------------------------- drawing

const FILAMENT_VERTEX = /* glsl */ `
uniform float uTime;
uniform float uWater;
in vec4 aFilament; // x, z, top, length
in vec3 aMotion; // speed, phase, alpha
in float aEnd;
out float vAlpha;
out float vAlong;
void main() {
  float top = aFilament.z;
  float len = aFilament.w;
  float range = top - uWater + len;
  float low = top - fract(aMotion.y + uTime * aMotion.x / range) * range;
  float from = max(uWater, low);
  float to = min(top, low + len);
  float y = aEnd > 0.5 ? to : from;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(aFilament.x, y, aFilament.y, 1.0);
  // Bright at the leading end, fading up the tail and near the crest.
  vAlpha = to > from ? aMotion.z * smoothstep(0.0, 0.45, top - y + 0.05) : 0.0;
  vAlong = aEnd;
}`;

const FILAMENT_FRAGMENT = /* glsl */ `
uniform vec3 uMiddle;
uniform vec3 uBright;
uniform float uAlpha;
in float vAlpha;
in float vAlong;
out vec4 outColor;
void main() {
  if (vAlpha <= 0.0) discard;
  outColor = vec4(mix(uBright, uMiddle, vAlong), vAlpha * uAlpha * (1.0 - 0.7 * vAlong));
}`;

const BODY_VERTEX = /* glsl */ `
out vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const BODY_FRAGMENT = /* glsl */ `
uniform vec3 uDeep;
uniform vec3 uMiddle;
uniform vec3 uBright;
uniform float uAlpha;
uniform float uTime;
uniform float uWidth;
in vec2 vUv;
out vec4 outColor;
float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  f = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), f.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), f.x), f.y);
}
void main() {
  // Streaks: narrow columns of noise stretched along the fall and scrolled down.
  float columns = uWidth * 26.0;
  vec2 p = vec2(vUv.x * columns, vUv.y * 3.0 + uTime * 1.6);
  float streak = noise(p) * 0.65 + noise(p * vec2(2.3, 1.7) + 4.1) * 0.35;
  streak = smoothstep(0.35, 0.95, streak);
  float sides = smoothstep(0.0, 0.18, vUv.x) * smoothstep(0.0, 0.18, 1.0 - vUv.x);
  float crest = 1.0 - smoothstep(0.82, 1.0, vUv.y);
  float foot = 0.55 + 0.45 * (1.0 - smoothstep(0.0, 0.25, vUv.y));
  vec3 colour = mix(uDeep, uMiddle, 0.35 + 0.65 * streak);
  colour = mix(colour, uBright, streak * streak * 0.6);
  outColor = vec4(colour, uAlpha * sides * crest * foot * (0.35 + 0.65 * streak));
}`;

const colour = (hex: string) => new THREE.Color(hex);

interface WaterfallLook {
  bodyAlpha: number;
  filamentAlpha: number;
}

// The layer's graphics: one mesh per body and one line set for the filaments.
export class PeakWaterfallLayer {
  readonly object = new THREE.Group();
  readonly filaments: WaterfallSet;
  readonly bodies: WaterfallBody[];
  private readonly filamentMaterial: THREE.ShaderMaterial;
  private readonly bodyMaterials: THREE.ShaderMaterial[] = [];

  constructor(field: RainField, budget: number, palette: MistloomPalette, look: WaterfallLook) {
    this.object.name = "peak-waterfall";
    this.filaments = buildWaterfall(field, budget);
    this.bodies = waterfallBodies(field);
    this.filamentMaterial = new THREE.ShaderMaterial({
      glslVersion: THREE.GLSL3,
      vertexShader: FILAMENT_VERTEX,
      fragmentShader: FILAMENT_FRAGMENT,
      uniforms: {
        uTime: { value: 0 },
        uWater: { value: WATER_Y },
        uMiddle: { value: colour(palette.waterfallMiddle) },
        uBright: { value: colour(palette.waterfallBright) },
        uAlpha: { value: look.filamentAlpha },
      },
      transparent: true,
      depthWrite: false,
      blending: THREE.AdditiveBlending,
    });
    for (const body of this.bodies) {
      const width = hourX(body.to) - hourX(body.from);
      const height = body.top - WATER_Y;
      const material = new THREE.ShaderMaterial({
        glslVersion: THREE.GLSL3,
        vertexShader: BODY_VERTEX,
        fragmentShader: BODY_FRAGMENT,
        uniforms: {
          uDeep: { value: colour(palette.waterfallDeep) },
          uMiddle: { value: colour(palette.waterfallMiddle) },
          uBright: { value: colour(palette.waterfallBright) },
          uAlpha: { value: look.bodyAlpha },
          uTime: { value: 0 },
          uWidth: { value: width },
        },
        transparent: true,
        depthWrite: false,
        side: THREE.DoubleSide,
      });
      const mesh = new THREE.Mesh(new THREE.PlaneGeometry(width, height), material);
      mesh.position.set((hourX(body.from) + hourX(body.to)) / 2, WATER_Y + height / 2, CURTAIN_Z + CURTAIN_THICKNESS * 0.55);
      mesh.renderOrder = 1;
      this.bodyMaterials.push(material);
      this.object.add(mesh);
    }
    const count = this.filaments.count;
    if (count > 0) {
      const f = this.filaments;
      const filament = new Float32Array(count * 8);
      const motion = new Float32Array(count * 6);
      const end = new Float32Array(count * 2);
      for (let i = 0; i < count; i += 1) {
        for (let e = 0; e < 2; e += 1) {
          const v = i * 2 + e;
          filament.set([f.x[i]!, f.z[i]!, f.top[i]!, f.length[i]!], v * 4);
          motion.set([f.speed[i]!, f.phase[i]!, f.alpha[i]!], v * 3);
          end[v] = e;
        }
      }
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(count * 6), 3));
      geometry.setAttribute("aFilament", new THREE.BufferAttribute(filament, 4));
      geometry.setAttribute("aMotion", new THREE.BufferAttribute(motion, 3));
      geometry.setAttribute("aEnd", new THREE.BufferAttribute(end, 1));
      const lines = new THREE.LineSegments(geometry, this.filamentMaterial);
      lines.frustumCulled = false;
      lines.renderOrder = 2;
      this.object.add(lines);
    }
  }

  setTime(seconds: number): void {
    this.filamentMaterial.uniforms.uTime!.value = seconds;
    for (const material of this.bodyMaterials) material.uniforms.uTime!.value = seconds;
  }

  setPalette(palette: MistloomPalette): void {
    this.filamentMaterial.uniforms.uMiddle!.value.set(palette.waterfallMiddle);
    this.filamentMaterial.uniforms.uBright!.value.set(palette.waterfallBright);
    for (const material of this.bodyMaterials) {
      material.uniforms.uDeep!.value.set(palette.waterfallDeep);
      material.uniforms.uMiddle!.value.set(palette.waterfallMiddle);
      material.uniforms.uBright!.value.set(palette.waterfallBright);
    }
  }

  setLook(look: WaterfallLook): void {
    this.filamentMaterial.uniforms.uAlpha!.value = look.filamentAlpha;
    for (const material of this.bodyMaterials) material.uniforms.uAlpha!.value = look.bodyAlpha;
  }

  dispose(): void {
    this.object.traverse((node) => (node as THREE.Mesh).geometry?.dispose());
    this.filamentMaterial.dispose();
    for (const material of this.bodyMaterials) material.dispose();
    this.object.clear();
  }
}
