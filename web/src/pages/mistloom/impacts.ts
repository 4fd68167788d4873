// Where rain meets the water: each impact leaves a patch of foam on the
// surface, a crown of droplets thrown up and out around it, and a few higher
// droplets from its centre, all falling back under gravity.
//
// Contract: the particles live in one pool of a fixed size (the `impactPearls`
// budget, bounded by IMPACT_LIMIT) in flat typed arrays; a new impact takes
// the oldest slots when the pool is full, so nothing grows. Impacts are
// rationed by a credit that grows by `impactEventsPerSecond` per second
// (`ImpactBudget`). Pure apart from the random source handed in.

import * as THREE from "three";
import type { MistloomPalette } from "./lens-settings";
import { WATER_Y } from "./rain-chains";

export const IMPACT_LIMIT = 20_000;
const GRAVITY = 6.5;
export const KIND = { foam: 0, crown: 1, droplet: 2 } as const;
// At most this many particles for one impact.
export const IMPACT_PARTICLES_MAX = 1 + 12 + 4;

interface ImpactPool {
  capacity: number;
  cursor: number; // the next slot to take
  kind: Uint8Array;
  x: Float32Array;
  y: Float32Array;
  z: Float32Array;
  vx: Float32Array;
  vy: Float32Array;
  vz: Float32Array;
  age: Float32Array;
  life: Float32Array; // 0: a free slot
  size: Float32Array;
}

export function createImpactPool(budget: number): ImpactPool {
  const capacity = Math.min(IMPACT_LIMIT, Math.max(0, Math.floor(budget)));
  return {
    capacity,
    cursor: 0,
    kind: new Uint8Array(capacity),
    x: new Float32Array(capacity),
    y: new Float32Array(capacity),
    z: new Float32Array(capacity),
    vx: new Float32Array(capacity),
    vy: new Float32Array(capacity),
    vz: new Float32Array(capacity),
    age: new Float32Array(capacity),
    life: new Float32Array(capacity),
    size: new Float32Array(capacity),
  };
}

export const liveParticles = (pool: ImpactPool) => pool.life.reduce((count, life) => count + (life > 0 ? 1 : 0), 0);

function take(pool: ImpactPool, kind: number, x: number, z: number, vx: number, vy: number, vz: number, life: number, size: number): void {
  const i = pool.cursor;
  pool.cursor = (i + 1) % pool.capacity;
  pool.kind[i] = kind;
  pool.x[i] = x;
  pool.y[i] = WATER_Y + (kind === KIND.foam ? 0.003 : 0.01);
  pool.z[i] = z;
  pool.vx[i] = vx;
  pool.vy[i] = vy;
  pool.vz[i] = vz;
  pool.age[i] = 0;
  pool.life[i] = life;
  pool.size[i] = size;
}

// One impact of the given strength (about 0.1…1) at (x, z) on the water; answers the particles it took.
export function spawnImpact(pool: ImpactPool, x: number, z: number, strength: number, random: () => number): number {
  if (pool.capacity === 0) return 0;
  const s = Math.min(1.2, Math.max(0.05, strength));
  const crown = 6 + Math.round(s * 5);
  const droplets = 1 + Math.round(s * 2.5);
  const wanted = Math.min(pool.capacity, 1 + crown + droplets);
  take(pool, KIND.foam, x, z, 0, 0, 0, 0.9 + random() * 0.7, 0.5 + s * 0.5);
  let used = 1;
  const turn = random() * Math.PI * 2;
  for (let k = 0; k < crown && used < wanted; k += 1, used += 1) {
    const angle = turn + (k / crown) * Math.PI * 2;
    const out = 0.35 + random() * 0.3 * (0.6 + s);
    take(pool, KIND.crown, x, z, Math.cos(angle) * out, 0.7 + s * 0.8 + random() * 0.3, Math.sin(angle) * out * 0.7, 0.35 + random() * 0.25, 0.35 + random() * 0.3);
  }
  for (let k = 0; k < droplets && used < wanted; k += 1, used += 1) {
    take(pool, KIND.droplet, x, z, (random() - 0.5) * 0.4, 1.4 + s * 1.4 + random() * 0.4, (random() - 0.5) * 0.3, 0.6 + random() * 0.35, 0.25 + random() * 0.25);
  }
  return used;
}

// Moves every live particle by dt seconds; a particle dies at the end of its
// life, and a thrown one also when it falls back under the water line.
export function stepImpacts(pool: ImpactPool, dt: number): void {
  for (let i = 0; i < pool.capacity; i += 1) {
    const life = pool.life[i]!;
    if (life <= 0) continue;
    const age = pool.age[i]! + dt;
    if (age >= life) {
      pool.life[i] = 0;
      continue;
    }
    pool.age[i] = age;
    if (pool.kind[i] === KIND.foam) continue;
    const vy = pool.vy[i]! - GRAVITY * dt;
    pool.vy[i] = vy;
    pool.x[i] = pool.x[i]! + pool.vx[i]! * dt;
    pool.y[i] = pool.y[i]! + vy * dt;
    pool.z[i] = pool.z[i]! + pool.vz[i]! * dt;
    if (vy < 0 && pool.y[i]! < WATER_Y) pool.life[i] = 0;
  }
}

// Rations impacts: a credit grows by `perSecond` per second, starting at a
// fifth of it and capped at a quarter second's worth; an impact spends one.
export class ImpactBudget {
  private credit: number;
  constructor(private readonly perSecond: number) {
    this.credit = Math.max(0, perSecond) / 5;
  }
  get available(): number {
    return this.credit;
  }
  grow(dt: number): void {
    this.credit = Math.min(Math.max(1, this.perSecond * 0.25), this.credit + Math.max(0, this.perSecond) * dt);
  }
  trySpend(): boolean {
    if (this.credit < 1) return false;
    this.credit -= 1;
    return true;
  }
}

// The share of a chain's water crossings that splash: all of a downpour's, fewer of the lighter rain's.
const ROLE_IMPACT_FACTOR = [0.6, 0.2, 1] as const; // base, ambient, downpour
export const impactChance = (downpour: number, role: number) => (0.35 + 0.65 * downpour) * ROLE_IMPACT_FACTOR[role]!;
export const impactStrength = (lvl: number, downpour: number) => Math.min(1.2, 0.2 + 0.45 * lvl + 0.35 * downpour);

// ---------------------------------------------------------------- drawing

const IMPACT_VERTEX = /* glsl */ `
uniform float uScale;
uniform float uFoamAlpha;
uniform float uSprayAlpha;
in vec4 aState; // kind, age share (0…1, or -1 for a free slot), size, unused
out float vAlpha;
out float vFoam;
void main() {
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  gl_Position = projectionMatrix * mv;
  float kind = aState.x;
  float t = aState.y;
  if (t < 0.0) {
    gl_PointSize = 0.0;
    vAlpha = 0.0;
    vFoam = 0.0;
    return;
  }
  bool foam = kind < 0.5;
  float grow = foam ? 1.0 + 1.8 * t : 1.0;
  gl_PointSize = min(40.0, (foam ? 9.0 : 3.2) * aState.z * grow * uScale / -mv.z);
  vAlpha = foam ? uFoamAlpha * (1.0 - t) * (1.0 - t) : uSprayAlpha * sqrt(1.0 - t);
  vFoam = foam ? 1.0 : 0.0;
}`;

const IMPACT_FRAGMENT = /* glsl */ `
uniform vec3 uFoam;
uniform vec3 uSpray;
in float vAlpha;
in float vFoam;
out vec4 outColor;
void main() {
  if (vAlpha <= 0.0) discard;
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  // Foam lies flat: an ellipse, brighter at its rim; spray is a round bead.
  vec2 q = vFoam > 0.5 ? vec2(p.x, p.y * 2.6) : p;
  float r2 = dot(q, q);
  if (r2 > 1.0) discard;
  float shape = vFoam > 0.5 ? mix(0.35, 1.0, smoothstep(0.2, 0.9, r2)) * (1.0 - smoothstep(0.8, 1.0, r2)) : 1.0 - smoothstep(0.4, 1.0, r2);
  outColor = vec4(vFoam > 0.5 ? uFoam : uSpray, vAlpha * shape);
}`;

interface ImpactLook {
  foamAlpha: number;
  sprayAlpha: number;
}

// The layer's graphics: one point per pool slot, written each step.
export class ImpactLayer {
  readonly object: THREE.Points;
  readonly pool: ImpactPool;
  private readonly material: THREE.ShaderMaterial;
  private readonly positionAttribute: THREE.BufferAttribute;
  private readonly stateAttribute: THREE.BufferAttribute;

  constructor(budget: number, palette: MistloomPalette, look: ImpactLook) {
    this.pool = createImpactPool(budget);
    const { capacity } = this.pool;
    this.material = new THREE.ShaderMaterial({
      glslVersion: THREE.GLSL3,
      vertexShader: IMPACT_VERTEX,
      fragmentShader: IMPACT_FRAGMENT,
      uniforms: {
        uScale: { value: 10 },
        uFoamAlpha: { value: look.foamAlpha },
        uSprayAlpha: { value: look.sprayAlpha },
        uFoam: { value: new THREE.Color(palette.metalMiddle) },
        uSpray: { value: new THREE.Color(palette.metalBright) },
      },
      transparent: true,
      depthWrite: false,
    });
    const geometry = new THREE.BufferGeometry();
    this.positionAttribute = new THREE.BufferAttribute(new Float32Array(capacity * 3), 3);
    this.stateAttribute = new THREE.BufferAttribute(new Float32Array(capacity * 4).fill(-1), 4);
    this.positionAttribute.setUsage(THREE.DynamicDrawUsage);
    this.stateAttribute.setUsage(THREE.DynamicDrawUsage);
    geometry.setAttribute("position", this.positionAttribute);
    geometry.setAttribute("aState", this.stateAttribute);
    this.object = new THREE.Points(geometry, this.material);
    this.object.name = "impacts";
    this.object.frustumCulled = false;
    this.object.renderOrder = 4;
  }

  spawn(x: number, z: number, strength: number, random: () => number): void {
    spawnImpact(this.pool, x, z, strength, random);
  }

  step(dt: number): void {
    if (this.pool.capacity === 0) return;
    stepImpacts(this.pool, dt);
    const { pool } = this;
    const position = this.positionAttribute.array as Float32Array;
    const state = this.stateAttribute.array as Float32Array;
    for (let i = 0; i < pool.capacity; i += 1) {
      const life = pool.life[i]!;
      position[i * 3] = pool.x[i]!;
      position[i * 3 + 1] = pool.y[i]!;
      position[i * 3 + 2] = pool.z[i]!;
      state[i * 4] = pool.kind[i]!;
      state[i * 4 + 1] = life > 0 ? pool.age[i]! / life : -1;
      state[i * 4 + 2] = pool.size[i]!;
    }
    this.positionAttribute.needsUpdate = true;
    this.stateAttribute.needsUpdate = true;
  }

  setScale(scale: number): void {
    this.material.uniforms.uScale!.value = scale;
  }

  setPalette(palette: MistloomPalette): void {
    this.material.uniforms.uFoam!.value.set(palette.metalMiddle);
    this.material.uniforms.uSpray!.value.set(palette.metalBright);
  }

  setLook(look: ImpactLook): void {
    this.material.uniforms.uFoamAlpha!.value = look.foamAlpha;
    this.material.uniforms.uSprayAlpha!.value = look.sprayAlpha;
  }

  dispose(): void {
    this.object.geometry.dispose();
    this.material.dispose();
  }
}
