// The ripple field: two float targets the graphics processor steps in turn,
// fed with the drops of one frame.

import * as THREE from "three";
import { MAX_DROPS, SIM_FRAGMENT, SIM_VERTEX } from "./lens-shaders";

export const FIELD_WIDTH = 768;
export const FIELD_HEIGHT = 384;
export const FIELD_X = 12.375;
export const FIELD_Z0 = -6.24;
export const FIELD_Z1 = 7.35;

export interface RippleField {
  targets: THREE.WebGLRenderTarget[];
  index: number;
  drops: THREE.Vector4[];
  dropCount: number;
  material: THREE.RawShaderMaterial;
  scene: THREE.Scene;
  camera: THREE.OrthographicCamera;
}

export function createRippleField(renderer: THREE.WebGLRenderer, damping: number): RippleField {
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
  const targets = [new THREE.WebGLRenderTarget(FIELD_WIDTH, FIELD_HEIGHT, targetOptions), new THREE.WebGLRenderTarget(FIELD_WIDTH, FIELD_HEIGHT, targetOptions)];
  const drops = Array.from({ length: MAX_DROPS }, () => new THREE.Vector4());
  const material = new THREE.RawShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: `precision highp float;\nin vec3 position;\nin vec2 uv;\n${SIM_VERTEX}`,
    fragmentShader: SIM_FRAGMENT,
    uniforms: {
      uPrev: { value: null },
      uTexel: { value: new THREE.Vector2(1 / FIELD_WIDTH, 1 / FIELD_HEIGHT) },
      uDamping: { value: damping },
      uDrops: { value: drops },
      uDropCount: { value: 0 },
    },
    depthTest: false,
    depthWrite: false,
  });
  const scene = new THREE.Scene();
  const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  scene.add(new THREE.Mesh(new THREE.PlaneGeometry(2, 2), material));
  return { targets, index: 0, drops, dropCount: 0, material, scene, camera };
}

export function clearField(field: RippleField, renderer: THREE.WebGLRenderer): void {
  const previous = renderer.getRenderTarget();
  for (const target of field.targets) {
    renderer.setRenderTarget(target);
    renderer.clear(true, false, false);
  }
  renderer.setRenderTarget(previous);
  field.dropCount = 0;
}

export function dropRipple(field: RippleField, x: number, z: number, amplitude: number, radiusPx: number): void {
  if (field.dropCount >= MAX_DROPS) return;
  const u = (x + FIELD_X) / (2 * FIELD_X);
  const v = 1 - (z - FIELD_Z0) / (FIELD_Z1 - FIELD_Z0);
  if (u < 0 || u > 1 || v < 0 || v > 1) return;
  field.drops[field.dropCount]!.set(u, v, Math.max(2.5, radiusPx), amplitude * 0.02);
  field.dropCount += 1;
}

export function stepField(field: RippleField, renderer: THREE.WebGLRenderer): void {
  const previous = renderer.getRenderTarget();
  field.material.uniforms.uPrev!.value = field.targets[field.index]!.texture;
  field.material.uniforms.uDropCount!.value = field.dropCount;
  field.index = 1 - field.index;
  renderer.setRenderTarget(field.targets[field.index]!);
  renderer.render(field.scene, field.camera);
  renderer.setRenderTarget(previous);
  field.dropCount = 0;
}

export const currentFieldTexture = (field: RippleField) => field.targets[field.index]!.texture;
