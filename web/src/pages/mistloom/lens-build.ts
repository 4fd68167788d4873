// Builds the lens's state record: the stage (scene, camera, orbit), the ripple
// field, the water, the mist band, the chain materials, the hover line and
// in-scene readout, and the empty series.

import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { SERIES_LENGTH, type MistloomWeatherEntry } from "@/weather/mistloom-series";
import { isSmallDevice } from "./lens-format";
import { themePalette, type LensSettings, type MistloomPalette } from "./lens-settings";
import { AXIS_TOP, buildChains, CHART_Z, chainContext, mulberry32, PLOT_WIDTH, rainField, RippleBudget, WATER_Y } from "./rain-chains";
import { RainSound } from "./rain-sound";
import { ImpactBudget } from "./impacts";
import { createRippleField, FIELD_HEIGHT, FIELD_WIDTH, FIELD_X, FIELD_Z0, FIELD_Z1 } from "./lens-ripple";
import { LINE_FRAGMENT, LINE_VERTEX, MIST_FRAGMENT, PEARL_FRAGMENT, PEARL_VERTEX, WATER_FRAGMENT, WATER_VERTEX } from "./lens-shaders";
import { colour, INITIAL_SELECTION, READOUT_H, READOUT_W, type ChainUniforms, type Lens, type LensElements } from "./lens-state";

type Tuned = (key: string) => number;

export function createLens(elements: LensElements, settings: LensSettings, renderer: THREE.WebGLRenderer): Lens {
  const num: Tuned = (key) => Number(settings.tuning[key] ?? 0);
  const coarse = matchMedia("(pointer: coarse)").matches;
  const palette = themePalette(settings.theme);
  renderer.setClearColor(0x000000, 0);
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  elements.stage.append(renderer.domElement);
  renderer.domElement.className = "mistloom-canvas";

  const stage = buildStage(renderer, palette, coarse, num);
  const ripple = createRippleField(renderer, num("ripple.damping"));
  const lookupData = new Float32Array(256 * 4);
  const lookupTexture = new THREE.DataTexture(lookupData, 256, 1, THREE.RGBAFormat, THREE.FloatType);
  lookupTexture.minFilter = THREE.LinearFilter;
  lookupTexture.magFilter = THREE.LinearFilter;
  const water = buildWater(ripple.targets[0]!.texture, lookupTexture, palette, stage.fogDensity, num);
  const mist = buildMist(lookupTexture, palette, num);
  const chainMaterials = buildChainMaterials(palette, num);
  const markers = buildMarkers(palette);
  stage.scene.add(water.water, mist.mist, markers.hoverLine, markers.readoutSprite);

  const soundListeners: ((on: boolean) => void)[] = [];
  return {
    elements,
    settings,
    coarse,
    palette,
    renderer,
    canvas: renderer.domElement,
    ...stage,
    ripple,
    lookupData,
    lookupTexture,
    ...water,
    ...mist,
    ...chainMaterials,
    ...markers,
    readoutKey: "",
    ...emptySeries(settings),
    fitted: 16,
    refitToken: 0,
    ...restingPointer(),
    reducedMotion: matchMedia("(prefers-reduced-motion: reduce)"),
    active: true,
    frame: 0,
    last: 0,
    elapsed: 0,
    drawn: 0,
    sound: new RainSound(coarse || isSmallDevice(innerWidth, innerHeight), (on) => soundListeners.forEach((listener) => listener(on))),
    soundListeners,
  };
}

function buildStage(renderer: THREE.WebGLRenderer, palette: MistloomPalette, coarse: boolean, num: Tuned) {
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
  return { scene, fogDensity, camera, controls };
}

function buildWater(fieldTexture: THREE.Texture, lookupTexture: THREE.DataTexture, palette: MistloomPalette, fogDensity: number, num: Tuned) {
  const waterMaterial = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: WATER_VERTEX,
    fragmentShader: WATER_FRAGMENT,
    uniforms: {
      uField: { value: fieldTexture },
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
  return { waterMaterial, water };
}

function buildMist(lookupTexture: THREE.DataTexture, palette: MistloomPalette, num: Tuned) {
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
  return { mistMaterial, mist };
}

// The pearls and the threads read one data texture of the chains.
function buildChainMaterials(palette: MistloomPalette, num: Tuned) {
  const chainUniforms: ChainUniforms = {
    uChains: { value: null },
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
  return { chainUniforms, pearlMaterial, lineMaterial };
}

// The hover line and the in-scene readout, hidden until the pointer hovers.
function buildMarkers(palette: MistloomPalette) {
  const hoverLine = new THREE.Line(
    new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(0, WATER_Y, CHART_Z), new THREE.Vector3(0, AXIS_TOP, CHART_Z)]),
    new THREE.LineBasicMaterial({ color: colour(palette.axisStrong), transparent: true, opacity: 0.55, fog: false }),
  );
  hoverLine.visible = false;
  const readoutCanvas = document.createElement("canvas");
  readoutCanvas.width = READOUT_W;
  readoutCanvas.height = READOUT_H;
  const readoutTexture = new THREE.CanvasTexture(readoutCanvas);
  readoutTexture.colorSpace = THREE.SRGBColorSpace;
  const readoutSprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: readoutTexture, transparent: true, depthTest: false, fog: false }));
  readoutSprite.scale.set(2.4, (2.4 * READOUT_H) / READOUT_W, 1);
  readoutSprite.renderOrder = 10;
  readoutSprite.visible = false;
  return { hoverLine, readoutCanvas, readoutTexture, readoutSprite };
}

function emptySeries(settings: LensSettings) {
  const { quality } = settings;
  const values: number[] = Array.from({ length: SERIES_LENGTH }, () => 0);
  const weather: MistloomWeatherEntry[] = Array.from({ length: SERIES_LENGTH }, () => ({ time: "--:--", precipitationMm: null, temperatureC: null, condition: null }));
  const field = rainField(values);
  const context = chainContext(field);
  return {
    values,
    weather,
    weatherText: JSON.stringify(weather),
    weatherRevision: 0,
    field,
    context,
    chains: buildChains(context, quality),
    chainData: new Float32Array(0),
    chainTexture: null,
    pearls: null,
    threads: null,
    axes: null,
    budget: new RippleBudget(quality.rippleEventsPerSecond),
    rippleRandom: mulberry32(0x3c6ef372),
    waterfall: null,
    glints: null,
    impacts: null,
    impactBudget: new ImpactBudget(quality.impactEventsPerSecond),
    impactRandom: mulberry32(0xa54ff53a),
    pointScale: 10,
  };
}

function restingPointer() {
  return {
    hovering: false,
    hoverHour: INITIAL_SELECTION,
    selected: INITIAL_SELECTION,
    dragging: false,
    burst: 0,
    hoverDropClock: 0,
    press: null,
    raycaster: new THREE.Raycaster(),
    chartPlane: new THREE.Plane(new THREE.Vector3(0, 0, 1), -CHART_Z),
    hoverPoint: new THREE.Vector3(),
  };
}
