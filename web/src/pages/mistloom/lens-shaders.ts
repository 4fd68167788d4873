// The lens's shaders: the ripple field's step, the water, the mist band, and the
// pearls and threads that read the chain texture.

// Drops one step of the ripple field takes.
export const MAX_DROPS = 160;
// The chain texture: texels per chain, chains per row.
export const CHAIN_TEXELS = 3;
export const CHAINS_PER_ROW = 256;

export const SIM_VERTEX = /* glsl */ `
out vec2 vUv;
void main() { vUv = uv; gl_Position = vec4(position.xy, 0.0, 1.0); }`;

export const SIM_FRAGMENT = /* glsl */ `
precision highp float;
uniform sampler2D uPrev;
uniform vec2 uTexel;
uniform float uDamping;
uniform vec4 uDrops[${MAX_DROPS}];
uniform int uDropCount;
in vec2 vUv;
out vec4 outColor;
void main() {
  vec4 s = texture(uPrev, vUv);
  float h = s.r;
  float v = s.g;
  float mean = 0.25 * (texture(uPrev, vUv + vec2(uTexel.x, 0.0)).r + texture(uPrev, vUv - vec2(uTexel.x, 0.0)).r
    + texture(uPrev, vUv + vec2(0.0, uTexel.y)).r + texture(uPrev, vUv - vec2(0.0, uTexel.y)).r);
  v += (mean - h) * 2.0;
  v *= uDamping;
  h += v;
  for (int i = 0; i < ${MAX_DROPS}; i++) {
    if (i >= uDropCount) break;
    vec4 d = uDrops[i];
    vec2 px = (vUv - d.xy) / uTexel;
    float r = length(px) / d.z;
    h -= d.w * exp(-8.5 * r * r);
  }
  float edge = min(min(vUv.x, 1.0 - vUv.x), min(vUv.y, 1.0 - vUv.y));
  float fade = smoothstep(0.0, 0.05, edge);
  outColor = vec4(h * fade, v * fade, 0.0, 1.0);
}`;

export const WATER_VERTEX = /* glsl */ `
out vec2 vUv;
out vec3 vWorld;
void main() {
  vUv = uv;
  vec4 world = modelMatrix * vec4(position, 1.0);
  vWorld = world.xyz;
  gl_Position = projectionMatrix * viewMatrix * world;
}`;

export const WATER_FRAGMENT = /* glsl */ `
precision highp float;
uniform sampler2D uField;
uniform sampler2D uLookup;
uniform vec2 uTexel;
uniform vec3 uDeep;
uniform vec3 uSurface;
uniform vec3 uMetal;
uniform vec3 uFog;
uniform float uReflection;
uniform float uNormal;
uniform float uGlow;
uniform float uFogDensity;
uniform float uPlotHalf;
in vec2 vUv;
in vec3 vWorld;
out vec4 outColor;
void main() {
  float hl = texture(uField, vUv - vec2(uTexel.x, 0.0)).r;
  float hr = texture(uField, vUv + vec2(uTexel.x, 0.0)).r;
  float hd = texture(uField, vUv - vec2(0.0, uTexel.y)).r;
  float hu = texture(uField, vUv + vec2(0.0, uTexel.y)).r;
  vec3 n = normalize(vec3((hl - hr) * uNormal, 1.0, (hd - hu) * uNormal));
  vec3 view = normalize(cameraPosition - vWorld);
  float fresnel = pow(1.0 - max(dot(n, view), 0.0), 3.0);
  vec3 sky = normalize(vec3(-0.3, 0.9, -0.4));
  float spec = pow(max(dot(reflect(-view, n), sky), 0.0), 48.0);
  float hour = clamp(vWorld.x / (2.0 * uPlotHalf) + 0.5, 0.0, 1.0);
  float rain = texture(uLookup, vec2(hour, 0.5)).r;
  float nearCurtain = exp(-pow((vWorld.z - 0.6) / 2.6, 2.0)) * step(abs(vWorld.x), uPlotHalf * 1.04);
  vec3 colour = mix(uDeep, uSurface, fresnel * uReflection);
  colour += uMetal * (spec * 0.9 + rain * nearCurtain * uGlow * 0.35);
  colour += uMetal * clamp(abs(hl - hr) + abs(hd - hu), 0.0, 1.0) * 0.6;
  float dist = length(cameraPosition - vWorld);
  float fog = 1.0 - exp(-uFogDensity * uFogDensity * dist * dist);
  outColor = vec4(mix(colour, uFog, fog), 1.0);
}`;

export const MIST_FRAGMENT = /* glsl */ `
precision highp float;
uniform sampler2D uLookup;
uniform vec3 uColour;
uniform float uOpacity;
uniform float uTime;
in vec2 vUv;
in vec3 vWorld;
out vec4 outColor;
void main() {
  float rain = texture(uLookup, vec2(vUv.x, 0.5)).r;
  float rise = min(1.0, rain) ;
  float shape = smoothstep(0.0, 0.08, vUv.y) * (1.0 - smoothstep(0.05, 0.25 + 0.55 * rise, vUv.y));
  float drift = 0.75 + 0.25 * sin(vUv.x * 31.0 + uTime * 0.35) * sin(vUv.x * 9.0 - uTime * 0.2);
  float edge = smoothstep(0.0, 0.04, vUv.x) * smoothstep(0.0, 0.04, 1.0 - vUv.x);
  outColor = vec4(uColour, uOpacity * shape * drift * edge * clamp(rain * 1.4, 0.0, 1.0));
}`;

const CHAIN_COMMON = /* glsl */ `
precision highp float;
uniform sampler2D uChains;
uniform float uTime;
uniform float uWater;
uniform vec4 uHighlight; // selected hour, hovered hour, hover active, hover x
uniform vec2 uHoverPoint; // x, z of the hovered point
in float aChain;
vec4 chainTexel(int chain, int k) {
  return texelFetch(uChains, ivec2((chain % ${CHAINS_PER_ROW}) * ${CHAIN_TEXELS} + k, chain / ${CHAINS_PER_ROW}), 0);
}
float chainGlow(float hour, float x, float z) {
  float selected = max(0.0, 1.0 - abs(hour - uHighlight.x) / 2.25) * 0.44;
  float hovered = 0.0;
  if (uHighlight.z > 0.5) {
    float d = length(vec2(x - uHoverPoint.x, 0.7 * (z - uHoverPoint.y)));
    hovered = max(0.0, 1.0 - abs(hour - uHighlight.y) / 2.25) * (1.0 - min(1.0, d / 3.2)) * 0.92;
  }
  return max(selected, hovered);
}`;

export const PEARL_VERTEX = /* glsl */ `
${CHAIN_COMMON}
uniform float uSize;
uniform float uMaxSize;
uniform float uScale;
in float aSlot;
out float vAlpha;
out float vGlow;
out float vShade;
void main() {
  int chain = int(aChain + 0.5);
  vec4 a = chainTexel(chain, 0); // x, z, head, length
  vec4 b = chainTexel(chain, 1); // alpha, hour, top, pearls
  vec4 c = chainTexel(chain, 2); // sway, pearl phase, role, level
  float pearls = b.w;
  bool ambient = c.z > 0.5 && c.z < 1.5;
  float t = (aSlot + (ambient ? c.y : 0.0)) / max(1.0, pearls);
  float y = a.z + t * a.w;
  if (aSlot >= pearls || y < uWater || y > b.z) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    gl_PointSize = 0.0;
    vAlpha = 0.0;
    return;
  }
  float swayAmount = ambient ? 0.05 : 0.018;
  float x = a.x + sin(uTime * 0.7 + c.x + y * 0.35) * swayAmount;
  vec4 mv = modelViewMatrix * vec4(x, y, a.y, 1.0);
  gl_Position = projectionMatrix * mv;
  float topFade = smoothstep(0.0, 0.55, b.z - y);
  float waterFade = smoothstep(0.0, 0.12, y - uWater);
  float size = uSize * (0.75 + 0.35 * min(1.0, c.w)) * (c.z > 1.5 ? 1.1 : 1.0);
  gl_PointSize = min(uMaxSize, size * uScale / -mv.z);
  vGlow = chainGlow(b.y, x, a.y);
  vAlpha = b.x * topFade * waterFade;
  vShade = fract(sin(aChain * 12.9898 + aSlot * 78.233) * 43758.5453);
}`;

export const PEARL_FRAGMENT = /* glsl */ `
precision highp float;
uniform vec3 uDark;
uniform vec3 uMiddle;
uniform vec3 uBright;
uniform vec3 uTint;
uniform float uAlpha;
uniform float uSheen;
in float vAlpha;
in float vGlow;
in float vShade;
out vec4 outColor;
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float r2 = dot(p, p);
  if (r2 > 1.0 || vAlpha <= 0.0) discard;
  float z = sqrt(1.0 - r2);
  vec3 n = vec3(p.x, -p.y, z);
  float key = pow(max(dot(n, normalize(vec3(-0.45, 0.6, 0.66))), 0.0), 18.0);
  float rim = pow(1.0 - z, 2.0);
  vec3 colour = mix(uDark, uMiddle, 0.35 + 0.45 * z + 0.2 * vShade);
  colour = mix(colour, uTint, rim * 0.5) + uBright * (key * uSheen + vGlow * 0.55);
  float edge = 1.0 - smoothstep(0.75, 1.0, r2);
  outColor = vec4(colour, vAlpha * uAlpha * edge * (0.85 + vGlow * 0.6));
}`;

export const LINE_VERTEX = /* glsl */ `
${CHAIN_COMMON}
in float aEnd;
out float vAlpha;
out float vGlow;
void main() {
  int chain = int(aChain + 0.5);
  vec4 a = chainTexel(chain, 0);
  vec4 b = chainTexel(chain, 1);
  vec4 c = chainTexel(chain, 2);
  float bottom = max(uWater, a.z);
  float top = min(b.z, a.z + a.w);
  bool ambient = c.z > 0.5 && c.z < 1.5;
  float y = aEnd > 0.5 ? top : bottom;
  float x = a.x + sin(uTime * 0.7 + c.x + y * 0.35) * (ambient ? 0.05 : 0.018);
  gl_Position = projectionMatrix * modelViewMatrix * vec4(x, y, a.y, 1.0);
  vAlpha = top > bottom ? b.x : 0.0;
  vGlow = chainGlow(b.y, x, a.y);
}`;

export const LINE_FRAGMENT = /* glsl */ `
precision highp float;
uniform vec3 uMiddle;
uniform vec3 uBright;
uniform float uAlpha;
in float vAlpha;
in float vGlow;
out vec4 outColor;
void main() {
  if (vAlpha <= 0.0) discard;
  outColor = vec4(mix(uMiddle, uBright, vGlow), vAlpha * uAlpha * (1.0 + vGlow * 1.5));
}`;
