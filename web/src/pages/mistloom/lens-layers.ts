// The layers built from the rainfall series (axes, chains, waterfall, glints,
// impacts), rebuilt when the series changes with the old ones' graphics
// resources released at once; which of them show; and the theme's colours.

import * as THREE from "three";
import { hourLabel, tickLabel } from "./lens-format";
import { lensText } from "./lens-texts";
import { AXIS_TOP, buildChains, CHART_Z, chainContext, hourX, rainField, rainLookup, RippleBudget, valueY, WATER_Y } from "./rain-chains";
import { GlintLayer } from "./glint";
import { ImpactBudget, ImpactLayer } from "./impacts";
import { PeakWaterfallLayer } from "./peak-waterfall";
import { clearField } from "./lens-ripple";
import { CHAIN_TEXELS, CHAINS_PER_ROW } from "./lens-shaders";
import { colour, glintLook, impactLook, PEARL_SLOTS, tuned, waterfallLook, type Lens } from "./lens-state";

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

export function writeChains(lens: Lens): void {
  const { chains, chainData } = lens;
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
  if (lens.chainTexture) lens.chainTexture.needsUpdate = true;
}

function buildChainLayers(lens: Lens): void {
  for (const layer of [lens.pearls, lens.threads]) {
    if (layer) {
      lens.scene.remove(layer);
      layer.geometry.dispose();
    }
  }
  lens.chainTexture?.dispose();
  lens.pearls = lens.threads = null;
  lens.chainTexture = null;
  lens.chains = buildChains(lens.context, lens.settings.quality);
  const { chains } = lens;
  if (chains.count === 0) return;
  const rows = Math.ceil(chains.count / CHAINS_PER_ROW);
  lens.chainData = new Float32Array(CHAINS_PER_ROW * CHAIN_TEXELS * rows * 4);
  lens.chainTexture = new THREE.DataTexture(lens.chainData, CHAINS_PER_ROW * CHAIN_TEXELS, rows, THREE.RGBAFormat, THREE.FloatType);
  lens.chainUniforms.uChains.value = lens.chainTexture;
  lens.pearlMaterial.uniforms.uChains!.value = lens.chainTexture;
  lens.lineMaterial.uniforms.uChains!.value = lens.chainTexture;
  writeChains(lens);
  lens.pearls = pearlPoints(lens);
  lens.threads = threadSegments(lens);
  lens.scene.add(lens.threads, lens.pearls);
}

function pearlPoints(lens: Lens): THREE.Points {
  const pearlCount = lens.chains.count * PEARL_SLOTS;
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
  const pearls = new THREE.Points(pearlGeometry, lens.pearlMaterial);
  pearls.frustumCulled = false;
  return pearls;
}

function threadSegments(lens: Lens): THREE.LineSegments {
  const { count } = lens.chains;
  const lineChain = new Float32Array(count * 2);
  const lineEnd = new Float32Array(count * 2);
  for (let i = 0; i < count * 2; i += 1) {
    lineChain[i] = Math.floor(i / 2);
    lineEnd[i] = i % 2;
  }
  const lineGeometry = new THREE.BufferGeometry();
  lineGeometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(count * 6), 3));
  lineGeometry.setAttribute("aChain", new THREE.BufferAttribute(lineChain, 1));
  lineGeometry.setAttribute("aEnd", new THREE.BufferAttribute(lineEnd, 1));
  const threads = new THREE.LineSegments(lineGeometry, lens.lineMaterial);
  threads.frustumCulled = false;
  return threads;
}

// The waterfall, glints and impacts of the current series; the old ones' resources are released.
function buildEffectLayers(lens: Lens): void {
  for (const layer of [lens.waterfall, lens.glints, lens.impacts]) {
    if (layer) {
      lens.scene.remove(layer.object);
      layer.dispose();
    }
  }
  const { quality } = lens.settings;
  const waterfall = new PeakWaterfallLayer(lens.field, quality.waterfallFilaments, lens.palette, waterfallLook(lens));
  const glints = new GlintLayer(lens.field, quality.waterGlints, lens.palette, glintLook(lens));
  glints.setScale(lens.pointScale);
  const impacts = new ImpactLayer(quality.impactPearls, lens.palette, impactLook(lens));
  impacts.setScale(lens.pointScale);
  Object.assign(lens, { waterfall, glints, impacts, impactBudget: new ImpactBudget(quality.impactEventsPerSecond) });
  lens.scene.add(waterfall.object, glints.object, impacts.object);
}

export function buildAxes(lens: Lens): void {
  const { palette, field } = lens;
  if (lens.axes) {
    lens.scene.remove(lens.axes);
    disposeObject(lens.axes);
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
  group.visible = lens.settings.features.showAxes && !lens.dragging;
  lens.axes = group;
  lens.scene.add(group);
}

export function applyFeatures(lens: Lens): void {
  const { features } = lens.settings;
  const { waterfall, glints, impacts } = lens;
  if (lens.axes) lens.axes.visible = features.showAxes && !lens.dragging;
  lens.water.visible = features.showWater;
  lens.mist.visible = features.showMist;
  if (lens.threads) lens.threads.visible = features.showRainLines;
  if (lens.pearls) lens.pearls.visible = features.showPearls;
  if (waterfall) waterfall.object.visible = features.showPeakWaterfall && waterfall.object.children.length > 0;
  if (glints) glints.object.visible = features.showWaterGlints && glints.set.count > 0;
  // The impact layer (foam, droplets, crowns) is never shown, whatever its switch says.
  if (impacts) impacts.object.visible = false;
}

export function rebuild(lens: Lens): void {
  lens.field = rainField(lens.values);
  lens.context = chainContext(lens.field, tuned(lens, "rain.baseWeight"), tuned(lens, "rain.exponent"));
  const lookup = rainLookup(lens.field);
  for (let i = 0; i < 256; i += 1) lens.lookupData[i * 4] = lookup[i]!;
  lens.lookupTexture.needsUpdate = true;
  buildAxes(lens);
  buildChainLayers(lens);
  buildEffectLayers(lens);
  lens.budget = new RippleBudget(lens.settings.quality.rippleEventsPerSecond);
  clearField(lens.ripple, lens.renderer);
  applyFeatures(lens);
}

export function applyPalette(lens: Lens): void {
  const { palette, waterMaterial, mistMaterial, pearlMaterial, lineMaterial } = lens;
  const root = lens.elements.root.style;
  root.setProperty("--ml-bg-top", palette.backgroundTop);
  root.setProperty("--ml-bg-middle", palette.backgroundMiddle);
  root.setProperty("--ml-bg-bottom", palette.backgroundBottom);
  root.setProperty("--ml-panel", palette.panel);
  root.setProperty("--ml-accent", palette.accent);
  root.setProperty("--ml-text-strong", palette.textStrong);
  root.setProperty("--ml-text-middle", palette.textMiddle);
  root.setProperty("--ml-text-soft", palette.textSoft);
  (lens.scene.fog as THREE.FogExp2).color.set(palette.fog);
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
  (lens.hoverLine.material as THREE.LineBasicMaterial).color.set(palette.axisStrong);
  for (const layer of [lens.waterfall, lens.glints, lens.impacts]) layer?.setPalette(palette);
}
