// The observed-height labels of the globe's columns. Every label is drawn once
// into one texture atlas (a canvas packed in shelves); a custom WebGL layer
// then places each label's quad at the top of its column, in the globe's own
// world space, so the label rides the column as the globe turns and tilts and
// is dropped when the column goes behind the horizon.

import type { Map as MapboxMap } from "mapbox-gl";

export const GLOBE_LABEL_LAYER = "tsunami-height-labels-3d";
// Labels are this tall (CSS pixels), padded left and right, and sit this far
// above the column's top.
const LABEL_HEIGHT_PX = 18;
const LABEL_PADDING_PX = 5;
const LABEL_GAP_PX = 3;
const LABEL_FONT_PX = 11;
const LABEL_BACKGROUND = "rgba(12, 18, 30, 0.92)";
const ATLAS_MAX_SIDE = 2048;
// Longer texts than this are cut: a badge is a few characters.
const LABEL_MAX_CHARS = 24;
// The globe's world space: a sphere of this radius (see the map's custom
// layer parameters); metres above the surface scale with it.
const GLOBE_WORLD_RADIUS = 8192 / (2 * Math.PI);
const EARTH_RADIUS_M = 6_371_008.8;

export interface GlobeLabel {
  key: string;
  text: string;
  longitude: number;
  latitude: number;
  // Metres above the ground where the column's top is.
  topMetres: number;
}

interface AtlasRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface AtlasLayout {
  width: number;
  height: number;
  // One per size given, null for a size that did not fit.
  rects: Array<AtlasRect | null>;
}

function powerOfTwo(value: number): number {
  let side = 1;
  while (side < value) side *= 2;
  return side;
}

// Packs rectangles in shelves, left to right, a pixel apart, into a texture
// whose sides are powers of two no larger than `maxSide`. A rectangle that
// does not fit any more is left out.
export function layoutAtlas(sizes: Array<{ width: number; height: number }>, maxSide = ATLAS_MAX_SIDE): AtlasLayout {
  const rects: Array<AtlasRect | null> = [];
  let x = 1;
  let y = 1;
  let shelf = 0;
  let used = 1;
  const widest = Math.max(1, ...sizes.map((size) => Math.ceil(size.width) + 2));
  const width = Math.min(maxSide, powerOfTwo(Math.max(64, Math.min(widest * 8, 512))));
  for (const size of sizes) {
    const w = Math.ceil(size.width);
    const h = Math.ceil(size.height);
    if (w + 2 > width || h + 2 > maxSide) {
      rects.push(null);
      continue;
    }
    if (x + w + 1 > width) {
      x = 1;
      y += shelf + 1;
      shelf = 0;
    }
    if (y + h + 1 > maxSide) {
      rects.push(null);
      continue;
    }
    rects.push({ x, y, width: w, height: h });
    x += w + 1;
    shelf = Math.max(shelf, h);
    used = Math.max(used, y + h + 1);
  }
  return { width, height: powerOfTwo(Math.max(used, 1)), rects };
}

// A place `metres` above the ground in the globe's world space.
export function globeWorldPoint(longitude: number, latitude: number, metres: number): [number, number, number] {
  const lng = (longitude * Math.PI) / 180;
  const lat = (latitude * Math.PI) / 180;
  const radius = GLOBE_WORLD_RADIUS * (1 + Math.max(0, metres) / EARTH_RADIUS_M);
  return [Math.cos(lat) * Math.sin(lng) * radius, -Math.sin(lat) * radius, Math.cos(lat) * Math.cos(lng) * radius];
}

// A place `metres` above the ground in the flat world of mercator pixels.
export function mercatorWorldPoint(longitude: number, latitude: number, metres: number, worldSize: number): [number, number, number] {
  const x = (180 + longitude) / 360;
  const sin = Math.sin((Math.max(-85.051129, Math.min(85.051129, latitude)) * Math.PI) / 180);
  const y = 0.5 - Math.log((1 + sin) / (1 - sin)) / (4 * Math.PI);
  return [x * worldSize, y * worldSize, Math.max(0, metres)];
}

// Whether a world point faces the camera, by the globe's horizon plane.
export function facesCamera(point: [number, number, number], plane: readonly [number, number, number, number] | null): boolean {
  if (!plane) return true;
  return plane[0] * point[0] + plane[1] * point[1] + plane[2] * point[2] + plane[3] >= 0;
}

// Column-major 4×4 product a × b.
export function multiply(a: ArrayLike<number>, b: ArrayLike<number>): Float32Array {
  const out = new Float32Array(16);
  for (let column = 0; column < 4; column++) {
    for (let row = 0; row < 4; row++) {
      let sum = 0;
      for (let k = 0; k < 4; k++) sum += a[k * 4 + row]! * b[column * 4 + k]!;
      out[column * 4 + row] = sum;
    }
  }
  return out;
}

const VERTEX_SHADER = `
attribute vec3 a_anchor;
attribute vec2 a_offset;
attribute vec2 a_uv;
uniform mat4 u_matrix;
uniform vec2 u_viewport;
varying vec2 v_uv;
void main() {
  vec4 clip = u_matrix * vec4(a_anchor, 1.0);
  vec2 shift = vec2(a_offset.x, -a_offset.y) * 2.0 / u_viewport;
  gl_Position = vec4(clip.xy + shift * clip.w, 0.0, clip.w);
  v_uv = a_uv;
}`;

const FRAGMENT_SHADER = `
precision mediump float;
uniform sampler2D u_atlas;
varying vec2 v_uv;
void main() {
  gl_FragColor = texture2D(u_atlas, v_uv);
}`;

interface Placed {
  label: GlobeLabel;
  rect: AtlasRect;
  // CSS-pixel size of the quad.
  width: number;
}

export interface GlobeLabelState {
  key: string;
  text: string;
  // Whether the last frame drew it (false behind the horizon).
  drawn: boolean;
}

export interface GlobeLabelLayer {
  set(labels: GlobeLabel[]): void;
  // The labels in the atlas and whether the last frame drew them.
  state(): GlobeLabelState[];
  dispose(): void;
}

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type)!;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader) ?? "label shader failed");
  return shader;
}

function labelText(text: string): string {
  const chars = Array.from(text);
  return chars.length > LABEL_MAX_CHARS ? chars.slice(0, LABEL_MAX_CHARS).join("") : text;
}

// The layer's state: the labels placed in the atlas, the atlas, the graphics
// resources while the layer is on the map, and what the last frame drew.
interface LabelLayer {
  map: MapboxMap;
  ratio: number;
  placed: Placed[];
  drawn: Set<string>;
  atlas: HTMLCanvasElement | null;
  atlasDirty: boolean;
  program: WebGLProgram | null;
  buffer: WebGLBuffer | null;
  texture: WebGLTexture | null;
}

type CameraParameters = { projectionMatrix: ArrayLike<number>; viewMatrix: ArrayLike<number>; globeClippingPlane: readonly [number, number, number, number] | null };

function drawAtlas(layer: LabelLayer, labels: GlobeLabel[]): void {
  const { ratio } = layer;
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d");
  if (!context) {
    layer.placed = [];
    return;
  }
  const font = `600 ${LABEL_FONT_PX * ratio}px system-ui, sans-serif`;
  context.font = font;
  const texts = labels.map((label) => labelText(label.text));
  const widths = texts.map((text) => Math.ceil(context.measureText(text).width / ratio) + 2 * LABEL_PADDING_PX);
  const layout = layoutAtlas(widths.map((width) => ({ width: width * ratio, height: LABEL_HEIGHT_PX * ratio })));
  canvas.width = layout.width;
  canvas.height = layout.height;
  // Resizing resets the context.
  context.font = font;
  context.textAlign = "center";
  context.textBaseline = "middle";
  const placed: Placed[] = [];
  labels.forEach((label, index) => {
    const rect = layout.rects[index];
    if (!rect) return;
    context.fillStyle = LABEL_BACKGROUND;
    context.beginPath();
    context.roundRect(rect.x, rect.y, rect.width, rect.height, 4 * ratio);
    context.fill();
    context.fillStyle = "#ffffff";
    context.fillText(texts[index]!, rect.x + rect.width / 2, rect.y + rect.height / 2 + 0.5 * ratio);
    placed.push({ label, rect, width: widths[index]! });
  });
  layer.placed = placed;
  layer.atlas = canvas;
  layer.atlasDirty = true;
}

function onAdd(layer: LabelLayer, context: WebGLRenderingContext): void {
  const shaderProgram = context.createProgram()!;
  context.attachShader(shaderProgram, compile(context, context.VERTEX_SHADER, VERTEX_SHADER));
  context.attachShader(shaderProgram, compile(context, context.FRAGMENT_SHADER, FRAGMENT_SHADER));
  context.linkProgram(shaderProgram);
  if (!context.getProgramParameter(shaderProgram, context.LINK_STATUS)) throw new Error(context.getProgramInfoLog(shaderProgram) ?? "label program failed");
  layer.program = shaderProgram;
  layer.buffer = context.createBuffer();
  layer.texture = context.createTexture();
  layer.atlasDirty = layer.atlas !== null;
}

function onRemove(layer: LabelLayer, context: WebGLRenderingContext): void {
  if (layer.program) context.deleteProgram(layer.program);
  if (layer.buffer) context.deleteBuffer(layer.buffer);
  if (layer.texture) context.deleteTexture(layer.texture);
  layer.program = null;
  layer.buffer = null;
  layer.texture = null;
}

function uploadAtlas(context: WebGLRenderingContext, texture: WebGLTexture, atlas: HTMLCanvasElement): void {
  context.bindTexture(context.TEXTURE_2D, texture);
  context.pixelStorei(context.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
  context.texImage2D(context.TEXTURE_2D, 0, context.RGBA, context.RGBA, context.UNSIGNED_BYTE, atlas);
  context.pixelStorei(context.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  context.texParameteri(context.TEXTURE_2D, context.TEXTURE_MIN_FILTER, context.LINEAR);
  context.texParameteri(context.TEXTURE_2D, context.TEXTURE_MAG_FILTER, context.LINEAR);
  context.texParameteri(context.TEXTURE_2D, context.TEXTURE_WRAP_S, context.CLAMP_TO_EDGE);
  context.texParameteri(context.TEXTURE_2D, context.TEXTURE_WRAP_T, context.CLAMP_TO_EDGE);
}

// Six vertices per label in front of the camera (anchor, offset, uv), and the keys drawn.
function labelVertices(layer: LabelLayer, atlas: HTMLCanvasElement, parameters: CameraParameters): { vertices: number[]; drawn: Set<string> } {
  const vertices: number[] = [];
  const drawn = new Set<string>();
  // Zoomed in, the globe gives way to a flat world of mercator pixels.
  const plane = parameters.globeClippingPlane;
  const worldSize = 512 * 2 ** layer.map.getZoom();
  const atlasWidth = atlas.width;
  const atlasHeight = atlas.height;
  for (const { label, rect, width } of layer.placed) {
    let anchor: [number, number, number];
    if (plane) {
      if (!facesCamera(globeWorldPoint(label.longitude, label.latitude, 0), plane)) continue;
      anchor = globeWorldPoint(label.longitude, label.latitude, label.topMetres);
    } else {
      anchor = mercatorWorldPoint(label.longitude, label.latitude, label.topMetres, worldSize);
    }
    drawn.add(label.key);
    const left = -width / 2;
    const right = width / 2;
    const bottom = -LABEL_GAP_PX;
    const top = bottom - LABEL_HEIGHT_PX;
    const u0 = rect.x / atlasWidth;
    const u1 = (rect.x + rect.width) / atlasWidth;
    const v0 = rect.y / atlasHeight;
    const v1 = (rect.y + rect.height) / atlasHeight;
    const corner = (x: number, y: number, u: number, v: number) => vertices.push(anchor[0], anchor[1], anchor[2], x, y, u, v);
    corner(left, top, u0, v0);
    corner(right, top, u1, v0);
    corner(left, bottom, u0, v1);
    corner(left, bottom, u0, v1);
    corner(right, top, u1, v0);
    corner(right, bottom, u1, v1);
  }
  return { vertices, drawn };
}

function drawVertices(layer: LabelLayer, context: WebGLRenderingContext, program: WebGLProgram, vertices: number[], parameters: CameraParameters): void {
  const canvas = layer.map.getCanvas();
  context.useProgram(program);
  context.bindBuffer(context.ARRAY_BUFFER, layer.buffer);
  context.bufferData(context.ARRAY_BUFFER, new Float32Array(vertices), context.DYNAMIC_DRAW);
  const stride = 7 * 4;
  const attribute = (name: string, size: number, offset: number) => {
    const location = context.getAttribLocation(program, name);
    context.enableVertexAttribArray(location);
    context.vertexAttribPointer(location, size, context.FLOAT, false, stride, offset);
  };
  attribute("a_anchor", 3, 0);
  attribute("a_offset", 2, 12);
  attribute("a_uv", 2, 20);
  context.uniformMatrix4fv(context.getUniformLocation(program, "u_matrix"), false, multiply(parameters.projectionMatrix, parameters.viewMatrix));
  context.uniform2f(context.getUniformLocation(program, "u_viewport"), canvas.clientWidth || canvas.width, canvas.clientHeight || canvas.height);
  context.activeTexture(context.TEXTURE0);
  context.bindTexture(context.TEXTURE_2D, layer.texture);
  context.uniform1i(context.getUniformLocation(program, "u_atlas"), 0);
  context.disable(context.DEPTH_TEST);
  context.disable(context.CULL_FACE);
  context.enable(context.BLEND);
  context.blendFunc(context.ONE, context.ONE_MINUS_SRC_ALPHA);
  context.drawArrays(context.TRIANGLES, 0, vertices.length / 7);
}

function render(layer: LabelLayer, context: WebGLRenderingContext, parameters: CameraParameters | undefined): void {
  const { program, buffer, texture, atlas } = layer;
  if (!program || !buffer || !texture || !atlas || !parameters || layer.placed.length === 0) {
    layer.drawn = new Set<string>();
    return;
  }
  if (layer.atlasDirty) {
    uploadAtlas(context, texture, atlas);
    layer.atlasDirty = false;
  }
  const { vertices, drawn } = labelVertices(layer, atlas, parameters);
  layer.drawn = drawn;
  if (vertices.length === 0) return;
  drawVertices(layer, context, program, vertices, parameters);
}

// Adds the label layer on top of the map's layers.
export function installGlobeLabels(map: MapboxMap): GlobeLabelLayer {
  const layer: LabelLayer = {
    map,
    ratio: Math.min(3, Math.max(1, typeof window === "undefined" ? 1 : window.devicePixelRatio || 1)),
    placed: [],
    drawn: new Set(),
    atlas: null,
    atlasDirty: false,
    program: null,
    buffer: null,
    texture: null,
  };
  const custom = {
    id: GLOBE_LABEL_LAYER,
    type: "custom" as const,
    renderingMode: "3d" as const,
    onAdd: (_map: MapboxMap, context: WebGLRenderingContext) => onAdd(layer, context),
    onRemove: (_map: MapboxMap, context: WebGLRenderingContext) => onRemove(layer, context),
    // The camera comes as the eighth argument.
    render: (context: WebGLRenderingContext, _matrix: number[], ...rest: unknown[]) => render(layer, context, rest[5] as CameraParameters | undefined),
  };

  const state = (): GlobeLabelState[] => layer.placed.map(({ label }) => ({ key: label.key, text: labelText(label.text), drawn: layer.drawn.has(label.key) }));
  map.addLayer({ ...custom, state } as unknown as Parameters<MapboxMap["addLayer"]>[0]);

  return {
    set(labels) {
      drawAtlas(layer, labels.filter((label) => Number.isFinite(label.longitude) && Number.isFinite(label.latitude) && label.text !== ""));
      map.triggerRepaint();
    },
    state,
    dispose() {
      if (map.getLayer(GLOBE_LABEL_LAYER)) map.removeLayer(GLOBE_LABEL_LAYER);
      layer.placed = [];
      layer.atlas = null;
    },
  };
}
