// The world explorer's hypocentre layer: a custom WebGL layer that draws the
// query's hypocentres (and the sampled background behind them) below the
// flat Mercator map, each point in the world copy nearest the map centre,
// depth scaled by the chosen vertical exaggeration, with no depth test (the
// map is a see-through surface). It also picks the point under a click and
// draws the selected event's line from the surface down to its hypocentre.

import type { CustomLayerInterface, Map as MapboxMap } from "mapbox-gl";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import { depthRgb, magnitudeSize, mercatorPosition, type BackgroundPoints } from "./world-background";

const HYPOCENTER_LAYER_ID = "world-earthquake-hypocenters";
const QUERY_PICK_PX = 10;
const BACKGROUND_PICK_PX = 6;
const FLOATS = 8; // x, y, z, r, g, b, a, size

const VERTEX = `
attribute vec3 a_pos;
attribute vec4 a_color;
attribute float a_size;
uniform mat4 u_matrix;
uniform float u_center_x;
uniform float u_zscale;
uniform float u_dpr;
varying vec4 v_color;
void main() {
  float x = a_pos.x + floor(u_center_x - a_pos.x + 0.5);
  gl_Position = u_matrix * vec4(x, a_pos.y, a_pos.z * u_zscale, 1.0);
  gl_PointSize = a_size * u_dpr;
  v_color = a_color;
}`;

const FRAGMENT = `
precision mediump float;
uniform float u_round;
varying vec4 v_color;
void main() {
  float alpha = v_color.a;
  if (u_round > 0.5) {
    float r = length(gl_PointCoord - vec2(0.5));
    if (r > 0.5) discard;
    alpha *= 1.0 - smoothstep(0.35, 0.5, r);
  }
  gl_FragColor = vec4(v_color.rgb * alpha, alpha);
}`;

type Pick = { kind: "event"; index: number } | { kind: "background"; index: number };

interface Buffered {
  buffer: WebGLBuffer | null;
  data: Float32Array;
  count: number;
}

function vertex(out: Float32Array, at: number, longitude: number, latitude: number, depthKm: number, rgb: readonly number[], alpha: number, size: number): void {
  const [x, y, z] = mercatorPosition(longitude, latitude, depthKm);
  out.set([x, y, z, rgb[0]! / 255, rgb[1]! / 255, rgb[2]! / 255, alpha, size], at * FLOATS);
}

// The query's vertices: events with a known depth.
export function queryVertices(events: readonly CatalogueReport[]): { data: Float32Array; indices: number[] } {
  const indices: number[] = [];
  events.forEach((event, index) => {
    if (event.depthKm !== null) indices.push(index);
  });
  const data = new Float32Array(indices.length * FLOATS);
  indices.forEach((index, at) => {
    const event = events[index]!;
    vertex(data, at, event.longitude, event.latitude, event.depthKm!, depthRgb(event.depthKm), 0.95, magnitudeSize(event.magnitude));
  });
  return { data, indices };
}

function backgroundVertices(points: BackgroundPoints): Float32Array {
  const data = new Float32Array(points.count * FLOATS);
  for (let i = 0; i < points.count; i += 1) {
    const depth = points.values[i * 3 + 2]!;
    vertex(data, i, points.values[i * 3]!, points.values[i * 3 + 1]!, depth, depthRgb(depth), 0.32, 3);
  }
  return data;
}

// Screen position (CSS px) of a Mercator point under a map matrix, or null behind the camera.
export function projectPoint(matrix: ArrayLike<number>, x: number, y: number, z: number, width: number, height: number): [number, number] | null {
  const cx = matrix[0]! * x + matrix[4]! * y + matrix[8]! * z + matrix[12]!;
  const cy = matrix[1]! * x + matrix[5]! * y + matrix[9]! * z + matrix[13]!;
  const cw = matrix[3]! * x + matrix[7]! * y + matrix[11]! * z + matrix[15]!;
  if (!(cw > 0)) return null;
  return [((cx / cw + 1) / 2) * width, ((1 - cy / cw) / 2) * height];
}

export class HypocentreLayer implements CustomLayerInterface {
  readonly id = HYPOCENTER_LAYER_ID;
  readonly type = "custom" as const;
  readonly renderingMode = "3d" as const;

  private map: MapboxMap | null = null;
  private program: WebGLProgram | null = null;
  private query: Buffered = { buffer: null, data: new Float32Array(), count: 0 };
  private background: Buffered = { buffer: null, data: new Float32Array(), count: 0 };
  private selection: Buffered = { buffer: null, data: new Float32Array(), count: 0 };
  private queryIndices: number[] = [];
  private matrix: number[] | null = null;
  private dirty = new Set<Buffered>();
  showBackground = true;
  verticalScale = 1;

  setEvents(events: readonly CatalogueReport[]): void {
    const { data, indices } = queryVertices(events);
    this.replace(this.query, data);
    this.queryIndices = indices;
  }

  setBackground(points: BackgroundPoints | null): void {
    this.replace(this.background, points ? backgroundVertices(points) : new Float32Array());
  }

  // The selected hypocentre: a line from the surface, a white ring there and a depth-coloured one below.
  setSelection(point: { longitude: number; latitude: number; depthKm: number | null } | null): void {
    if (!point || point.depthKm === null) {
      this.replace(this.selection, new Float32Array());
      return;
    }
    const data = new Float32Array(4 * FLOATS);
    const white = [255, 255, 255];
    vertex(data, 0, point.longitude, point.latitude, 0, white, 0.9, 1);
    vertex(data, 1, point.longitude, point.latitude, point.depthKm, white, 0.9, 1);
    vertex(data, 2, point.longitude, point.latitude, 0, white, 1, 12);
    vertex(data, 3, point.longitude, point.latitude, point.depthKm, depthRgb(point.depthKm), 1, 20);
    this.replace(this.selection, data);
  }

  private replace(target: Buffered, data: Float32Array): void {
    target.data = data;
    target.count = data.length / FLOATS;
    this.dirty.add(target);
    this.map?.triggerRepaint();
  }

  onAdd(map: MapboxMap, gl: WebGLRenderingContext): void {
    this.map = map;
    const compile = (type: number, source: string) => {
      const shader = gl.createShader(type)!;
      gl.shaderSource(shader, source);
      gl.compileShader(shader);
      return shader;
    };
    const program = gl.createProgram()!;
    gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER, FRAGMENT));
    gl.linkProgram(program);
    this.program = program;
    for (const target of [this.query, this.background, this.selection]) {
      target.buffer = gl.createBuffer();
      this.dirty.add(target);
    }
  }

  onRemove(_map: MapboxMap, gl: WebGLRenderingContext): void {
    for (const target of [this.query, this.background, this.selection]) {
      if (target.buffer) gl.deleteBuffer(target.buffer);
      target.buffer = null;
    }
    if (this.program) gl.deleteProgram(this.program);
    this.program = null;
    this.map = null;
  }

  private draw(gl: WebGLRenderingContext, target: Buffered, mode: number, first = 0, count = target.count): void {
    if (!this.program || !target.buffer || count === 0) return;
    gl.bindBuffer(gl.ARRAY_BUFFER, target.buffer);
    if (this.dirty.delete(target)) gl.bufferData(gl.ARRAY_BUFFER, target.data, gl.DYNAMIC_DRAW);
    const stride = FLOATS * 4;
    const bind = (name: string, size: number, offset: number) => {
      const location = gl.getAttribLocation(this.program!, name);
      if (location < 0) return;
      gl.enableVertexAttribArray(location);
      gl.vertexAttribPointer(location, size, gl.FLOAT, false, stride, offset * 4);
    };
    bind("a_pos", 3, 0);
    bind("a_color", 4, 3);
    bind("a_size", 1, 7);
    gl.uniform1f(gl.getUniformLocation(this.program, "u_round"), mode === gl.POINTS ? 1 : 0);
    gl.drawArrays(mode, first, count);
  }

  render(gl: WebGLRenderingContext, matrix: number[]): void {
    const map = this.map;
    if (!map || !this.program) return;
    this.matrix = Array.from(matrix);
    gl.useProgram(this.program);
    gl.uniformMatrix4fv(gl.getUniformLocation(this.program, "u_matrix"), false, matrix);
    gl.uniform1f(gl.getUniformLocation(this.program, "u_center_x"), (map.getCenter().lng + 180) / 360);
    gl.uniform1f(gl.getUniformLocation(this.program, "u_zscale"), this.verticalScale);
    gl.uniform1f(gl.getUniformLocation(this.program, "u_dpr"), globalThis.devicePixelRatio || 1);
    gl.disable(gl.DEPTH_TEST);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    if (this.showBackground) this.draw(gl, this.background, gl.POINTS);
    this.draw(gl, this.query, gl.POINTS);
    this.draw(gl, this.selection, gl.LINES, 0, Math.min(2, this.selection.count));
    if (this.selection.count === 4) this.draw(gl, this.selection, gl.POINTS, 2, 2);
  }

  // The query point within 10 px of (x, y), else the background point within 6 px.
  pick(x: number, y: number): Pick | null {
    const map = this.map;
    const matrix = this.matrix;
    if (!map || !matrix) return null;
    const canvas = map.getCanvas();
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const centerX = (map.getCenter().lng + 180) / 360;
    const nearest = (data: Float32Array, count: number, radius: number): number | null => {
      let best: number | null = null;
      let bestDistance = radius * radius;
      for (let i = 0; i < count; i += 1) {
        const px = data[i * FLOATS]!;
        const shown = px + Math.floor(centerX - px + 0.5);
        const screen = projectPoint(matrix, shown, data[i * FLOATS + 1]!, data[i * FLOATS + 2]! * this.verticalScale, width, height);
        if (!screen) continue;
        const distance = (screen[0] - x) ** 2 + (screen[1] - y) ** 2;
        if (distance <= bestDistance) {
          bestDistance = distance;
          best = i;
        }
      }
      return best;
    };
    const event = nearest(this.query.data, this.query.count, QUERY_PICK_PX);
    if (event !== null) return { kind: "event", index: this.queryIndices[event]! };
    if (!this.showBackground) return null;
    const background = nearest(this.background.data, this.background.count, BACKGROUND_PICK_PX);
    return background === null ? null : { kind: "background", index: background };
  }
}
