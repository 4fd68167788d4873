// Draws a desktop scene's still picture with its animated effects in WebGL:
// the picture on texture unit 0, each effect's mask on unit N + 1, and one
// fragment program that moves the texture coordinate effect by effect.
// Failures are reported as text keys; the caller keeps the plain picture.

import type { TextKey } from "@/i18n/text-tables";
import { MAX_SCENE_EFFECTS, type SceneEffect } from "./wallpaper";

export class SceneError extends Error {
  constructor(
    readonly key: TextKey | null,
    detail = "",
  ) {
    super(detail);
  }
}

const EFFECT_KINDS: Record<string, number> = { waterwaves: 0, foliagesway: 1, shake: 2 };

// The effects drawn: at most the first six, of a known kind.
function drawnEffects(effects: readonly SceneEffect[]): SceneEffect[] {
  return effects.slice(0, MAX_SCENE_EFFECTS).filter((effect) => effect.kind in EFFECT_KINDS);
}

// uvScale that covers the canvas with the picture without distortion.
function coverScale(imageAspect: number, canvasAspect: number): [number, number] {
  return canvasAspect > imageAspect ? [1, imageAspect / canvasAspect] : [canvasAspect / imageAspect, 1];
}

const VERTEX = `
attribute vec2 position;
varying vec2 v;
void main() {
  v = position * 0.5 + 0.5;
  gl_Position = vec4(position, 0.0, 1.0);
}`;

function fragmentSource(count: number): string {
  const lines: string[] = [];
  for (let i = 0; i < count; i += 1) {
    lines.push(`
  {
    vec4 m = texture2D(masks[${i}], clamp(uv, 0.0, 1.0));
    float speed = params[${i}].x; float strength = params[${i}].y; float direction = params[${i}].z; float scale = params[${i}].w;
    float s2 = strength * strength;
    if (kinds[${i}] == 0) {
      vec2 d = vec2(-sin(direction), cos(direction));
      vec2 p = vec2(d.y, -d.x);
      uv += p * sin(t * speed + dot(uv, d) * scale) * s2 * m.r;
    } else if (kinds[${i}] == 1) {
      vec2 d = vec2(cos(direction), sin(direction));
      uv += d * sin(t * speed + uv.x * 10.0 + uv.y * 5.0) * s2 * 0.006 * m.r;
    } else {
      vec2 f = (m.rg - 0.498) * 2.0;
      uv += f * sin(t * speed) * s2;
    }
  }`);
  }
  const arrays = count > 0 ? `uniform sampler2D masks[${count}];\nuniform int kinds[${count}];\nuniform vec4 params[${count}];` : "";
  return `precision mediump float;
varying vec2 v;
uniform sampler2D picture;
uniform vec2 uvScale;
uniform float t;
${arrays}
void main() {
  vec2 uv = (v - 0.5) * uvScale + 0.5;
${lines.join("\n")}
  gl_FragColor = texture2D(picture, clamp(uv, 0.0, 1.0));
}`;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new SceneError("wallpaperError.texture"));
    image.src = url;
  });
}

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new SceneError("wallpaperError.shader");
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader) ?? "";
    gl.deleteShader(shader);
    throw log ? new SceneError(null, log) : new SceneError("wallpaperError.compile");
  }
  return shader;
}

function texture(gl: WebGLRenderingContext, unit: number, image: HTMLImageElement): WebGLTexture | null {
  const handle = gl.createTexture();
  gl.activeTexture(gl.TEXTURE0 + unit);
  gl.bindTexture(gl.TEXTURE_2D, handle);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
  return handle;
}

export interface SceneRenderer {
  // Draws one frame at `seconds` since start.
  draw(seconds: number): void;
  resize(width: number, height: number): void;
  release(): void;
  readonly effectCount: number;
}

// Builds the program and textures; rejects with a SceneError, or resolves null
// when the program does not link (abandoned without a message).
export async function createSceneRenderer(canvas: HTMLCanvasElement, pictureUrl: string, effects: readonly SceneEffect[]): Promise<SceneRenderer | null> {
  const drawn = drawnEffects(effects);
  const [picture, ...masks] = await Promise.all([loadImage(pictureUrl), ...drawn.map((effect) => loadImage(effect.mask))]);
  const gl = canvas.getContext("webgl", {
    alpha: false,
    antialias: false,
    depth: false,
    powerPreference: "low-power",
    premultipliedAlpha: false,
  });
  if (!gl) throw new SceneError("wallpaperError.shader");
  const vertex = compile(gl, gl.VERTEX_SHADER, VERTEX);
  const fragment = compile(gl, gl.FRAGMENT_SHADER, fragmentSource(drawn.length));
  const program = gl.createProgram();
  if (!program) throw new SceneError("wallpaperError.shader");
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    gl.deleteProgram(program);
    return null;
  }
  gl.useProgram(program);
  const buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  const position = gl.getAttribLocation(program, "position");
  gl.enableVertexAttribArray(position);
  gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);

  const textures = [texture(gl, 0, picture), ...masks.map((mask, i) => texture(gl, i + 1, mask))];
  gl.uniform1i(gl.getUniformLocation(program, "picture"), 0);
  drawn.forEach((effect, i) => {
    gl.uniform1i(gl.getUniformLocation(program, `masks[${i}]`), i + 1);
    gl.uniform1i(gl.getUniformLocation(program, `kinds[${i}]`), EFFECT_KINDS[effect.kind] ?? 0);
    gl.uniform4f(
      gl.getUniformLocation(program, `params[${i}]`),
      effect.speed ?? 1,
      effect.strength ?? 0.05,
      effect.direction ?? 0,
      effect.scale ?? 20,
    );
  });
  const uvScale = gl.getUniformLocation(program, "uvScale");
  const time = gl.getUniformLocation(program, "t");
  const imageAspect = picture.naturalWidth / Math.max(1, picture.naturalHeight);

  return {
    effectCount: drawn.length,
    resize(width, height) {
      canvas.width = Math.max(1, Math.round(width));
      canvas.height = Math.max(1, Math.round(height));
      gl.viewport(0, 0, canvas.width, canvas.height);
      gl.uniform2f(uvScale, ...coverScale(imageAspect, canvas.width / canvas.height));
    },
    draw(seconds) {
      gl.uniform1f(time, seconds);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    },
    release() {
      for (const handle of textures) gl.deleteTexture(handle);
      gl.deleteBuffer(buffer);
      gl.deleteProgram(program);
      gl.deleteShader(vertex);
      gl.deleteShader(fragment);
      canvas.width = 1;
      canvas.height = 1;
    },
  };
}
