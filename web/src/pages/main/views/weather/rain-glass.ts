// The rain-on-glass drawing of the weather cards: one full-card quad whose
// fragment shader sums three moving and two static drop layers, lit by a key
// and an edge light, with the alpha clamped to 0.22 × intensity.

const RAIN_GLASS_MAX_FPS = 40;
const RAIN_GLASS_MAX_DPR = 1.5;
const RAIN_GLASS_RELEASE_MS = 20_000;
export const RAIN_GLASS_NEAR_PX = 180;
const TIME_WRAP_S = 7200;

const VERTEX = `attribute vec2 p;void main(){gl_Position=vec4(p,0.,1.);}`;

const FRAGMENT = `precision mediump float;
uniform vec2 res;uniform float t;uniform float k;
float h(vec2 q){return fract(sin(dot(q,vec2(127.1,311.7)))*43758.5453);}
float drops(vec2 uv,float s,float v){
  vec2 g=uv*s;g.y+=t*v*s;vec2 id=floor(g);vec2 f=fract(g)-.5;
  float r=h(id);vec2 c=vec2(r-.5,fract(r*7.3)-.5)*.6;
  float d=length((f-c)*vec2(1.,1.4));return smoothstep(.18*r+.04,.0,d)*step(.35,r);}
float still(vec2 uv,float s){vec2 g=uv*s;vec2 id=floor(g);vec2 f=fract(g)-.5;float r=h(id+3.1);
  return smoothstep(.12*r+.02,.0,length(f-(vec2(r,fract(r*9.1))-.5)*.7))*step(.5,r);}
void main(){vec2 uv=gl_FragCoord.xy/res.y;
  float m=drops(uv,4.4,.18)+drops(uv,7.2,.13)+drops(uv,10.8,.09)+still(uv,18.)+still(uv,27.);
  float key=.6+.4*uv.y;float edge=smoothstep(.0,.25,m)*(1.-smoothstep(.25,.9,m));
  float a=clamp(m*.3*key+edge*.12,0.,.22*k);gl_FragColor=vec4(vec3(.85,.92,1.)*a,a);}`;

// The drawing buffer of a card of `width` × `height` CSS pixels: the device
// pixel ratio counts up to 1.5, so a high-density screen does not pay for
// more pixels than the soft drops need.
export function rainGlassCanvasSize(width: number, height: number, dpr: number): { width: number; height: number } {
  const scale = Math.min(RAIN_GLASS_MAX_DPR, Number.isFinite(dpr) && dpr > 0 ? dpr : 1);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export interface RainGlassRenderer {
  draw(seconds: number): void;
  resize(width: number, height: number, dpr: number): void;
  release(): void;
}

export function createRainGlassRenderer(canvas: HTMLCanvasElement, intensity: number): RainGlassRenderer | null {
  const gl = canvas.getContext("webgl", { premultipliedAlpha: true, alpha: true, antialias: false });
  if (!gl) return null;
  const shader = (type: number, source: string) => {
    const created = gl.createShader(type)!;
    gl.shaderSource(created, source);
    gl.compileShader(created);
    return created;
  };
  const program = gl.createProgram()!;
  const vertex = shader(gl.VERTEX_SHADER, VERTEX);
  const fragment = shader(gl.FRAGMENT_SHADER, FRAGMENT);
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
  const buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  gl.useProgram(program);
  const position = gl.getAttribLocation(program, "p");
  gl.enableVertexAttribArray(position);
  gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);
  const resolution = gl.getUniformLocation(program, "res");
  const time = gl.getUniformLocation(program, "t");
  gl.uniform1f(gl.getUniformLocation(program, "k"), intensity);
  return {
    resize(width, height, dpr) {
      const size = rainGlassCanvasSize(width, height, dpr);
      canvas.width = size.width;
      canvas.height = size.height;
      gl.viewport(0, 0, canvas.width, canvas.height);
      gl.uniform2f(resolution, canvas.width, canvas.height);
    },
    draw(seconds) {
      gl.uniform1f(time, seconds % TIME_WRAP_S);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    },
    release() {
      gl.deleteBuffer(buffer);
      gl.deleteProgram(program);
      gl.deleteShader(vertex);
      gl.deleteShader(fragment);
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    },
  };
}

interface RainGlassClock {
  requestFrame(callback: (now: number) => void): number;
  cancelFrame(handle: number): void;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface RainGlassPlayback {
  setNear(near: boolean): void;
  setVisible(visible: boolean): void;
  resize(width: number, height: number, dpr: number): void;
  dispose(): void;
}

const FRAME_INTERVAL_MS = 1000 / RAIN_GLASS_MAX_FPS;
// Frame times wobble around the display's period; a frame this much early still takes its slot.
const FRAME_JITTER_MS = 1;

// Runs a card's rain while its canvas is near the viewport and the page is
// visible, drawing at most 40 frames a second (one frame per 25 ms slot). The renderer is made on the first run
// and released 20 s after the rain pauses, unless it runs again first; a
// renderer that cannot be made (no WebGL) leaves the card without rain.
export function createRainGlassPlayback(create: () => RainGlassRenderer | null, clock: RainGlassClock): RainGlassPlayback {
  let renderer: RainGlassRenderer | null = null;
  let frame = 0;
  let nextDraw = Number.NEGATIVE_INFINITY;
  let near = false;
  let visible = true;
  let disposed = false;
  let unavailable = false;
  let releaseTimer: unknown = null;
  let size: [number, number, number] | null = null;

  const running = () => near && visible && !disposed;

  function tick(now: number): void {
    frame = 0;
    if (!running() || !renderer) return;
    if (now >= nextDraw - FRAME_JITTER_MS) {
      // The next slot follows this one by a full interval, so the jitter
      // allowance never adds up to more than 40 frames a second.
      nextDraw = Math.max(nextDraw, now - FRAME_JITTER_MS) + FRAME_INTERVAL_MS;
      renderer.draw(now / 1000);
    }
    frame = clock.requestFrame(tick);
  }

  function release(): void {
    releaseTimer = null;
    renderer?.release();
    renderer = null;
  }

  function update(): void {
    if (running()) {
      if (releaseTimer !== null) clock.clearTimer(releaseTimer);
      releaseTimer = null;
      if (!renderer && !unavailable) {
        renderer = create();
        unavailable = renderer === null;
        if (renderer && size) renderer.resize(...size);
      }
      if (renderer && !frame) frame = clock.requestFrame(tick);
    } else {
      if (frame) clock.cancelFrame(frame);
      frame = 0;
      if (renderer && releaseTimer === null && !disposed) releaseTimer = clock.setTimer(release, RAIN_GLASS_RELEASE_MS);
    }
  }

  return {
    setNear(value) {
      near = value;
      update();
    },
    setVisible(value) {
      visible = value;
      update();
    },
    resize(width, height, dpr) {
      size = [width, height, dpr];
      renderer?.resize(width, height, dpr);
    },
    dispose() {
      disposed = true;
      update();
      if (releaseTimer !== null) clock.clearTimer(releaseTimer);
      release();
    },
  };
}
