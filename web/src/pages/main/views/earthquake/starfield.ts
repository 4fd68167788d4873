// Where the starfield line sits on the sky behind the globe, and how strongly
// it shows. The line keeps one direction in the sky (rotated 40° about x and
// −150° about y from straight ahead); the camera's centre, bearing and pitch
// turn that direction into a point on the screen. It shows only on the globe,
// only below zoom 1.7, fades in from the map's edges, and hides as soon as any
// corner or its centre falls on the globe's disc.

export const STARFIELD_WIDTH_PX = 136;
export const STARFIELD_HEIGHT_PX = 24;
export const STARFIELD_MAX_OPACITY = 0.2;
const STARFIELD_FADE_ZOOM: readonly [number, number] = [0.9, 1.7];
const STARFIELD_EDGE_FADE_PX = 24;
// The map library's vertical field of view.
const FIELD_OF_VIEW_DEG = 36.87;
// The globe's radius in pixels at zoom 0 (one 512-pixel world around).
const GLOBE_RADIUS_Z0_PX = 512 / (2 * Math.PI);

type Vec3 = [number, number, number];

const rad = (deg: number) => (deg * Math.PI) / 180;

export function smoothstep(edge0: number, edge1: number, x: number): number {
  const t = Math.min(1, Math.max(0, (x - edge0) / (edge1 - edge0)));
  return t * t * (3 - 2 * t);
}

export function starfieldOpacity(zoom: number, margin: number): number {
  return STARFIELD_MAX_OPACITY * (1 - smoothstep(STARFIELD_FADE_ZOOM[0], STARFIELD_FADE_ZOOM[1], zoom)) * smoothstep(0, STARFIELD_EDGE_FADE_PX, margin);
}

function rotateX([x, y, z]: Vec3, angle: number): Vec3 {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return [x, y * c - z * s, y * s + z * c];
}

function rotateY([x, y, z]: Vec3, angle: number): Vec3 {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return [x * c + z * s, y, -x * s + z * c];
}

function rotateZ([x, y, z]: Vec3, angle: number): Vec3 {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return [x * c - y * s, x * s + y * c, z];
}

// The line's sky direction in the globe's own frame: y to the north pole,
// z out of the globe at 0°, 0°, x out at 90° E.
const SKY_DIRECTION: Vec3 = rotateY(rotateX([0, 0, 1], rad(40)), rad(-150));

export interface StarfieldCamera {
  projection: "globe" | "flat";
  zoom: number;
  // [longitude, latitude]
  center: [number, number];
  bearing: number;
  pitch: number;
  width: number;
  height: number;
}

export interface StarfieldPlacement {
  visible: boolean;
  opacity: number;
  // The centre of the line on the screen, in pixels from the top left.
  x: number;
  y: number;
  // The line's turn on the screen, in degrees.
  rotation: number;
}

const HIDDEN: StarfieldPlacement = { visible: false, opacity: 0, x: 0, y: 0, rotation: 0 };

// The direction in camera space: x right, y up, z towards the viewer.
function toCamera(direction: Vec3, camera: StarfieldCamera): Vec3 {
  const [longitude, latitude] = camera.center;
  let v = rotateY(direction, rad(-longitude));
  v = rotateX(v, rad(latitude));
  v = rotateZ(v, rad(camera.bearing));
  return rotateX(v, rad(camera.pitch));
}

export function placeStarfield(camera: StarfieldCamera): StarfieldPlacement {
  if (camera.projection !== "globe" || !(camera.zoom < STARFIELD_FADE_ZOOM[1])) return HIDDEN;
  if (!(camera.width > 0 && camera.height > 0) || ![camera.zoom, camera.bearing, camera.pitch, ...camera.center].every(Number.isFinite)) return HIDDEN;
  const d = toCamera(SKY_DIRECTION, camera);
  // Only directions away from the viewer lie on the sky behind the globe.
  if (!(d[2] < -1e-6)) return HIDDEN;
  const focal = camera.height / 2 / Math.tan(rad(FIELD_OF_VIEW_DEG) / 2);
  const cx = camera.width / 2;
  const cy = camera.height / 2;
  const x = cx + (focal * d[0]) / -d[2];
  const y = cy - (focal * d[1]) / -d[2];
  if (!Number.isFinite(x) || !Number.isFinite(y)) return HIDDEN;
  const radius = GLOBE_RADIUS_Z0_PX * 2 ** camera.zoom;
  // The globe's disc shifts down the screen as the camera tilts.
  const discY = cy + Math.sin(rad(camera.pitch)) * radius;
  const halfW = STARFIELD_WIDTH_PX / 2;
  const halfH = STARFIELD_HEIGHT_PX / 2;
  const points: [number, number][] = [
    [x, y],
    [x - halfW, y - halfH],
    [x + halfW, y - halfH],
    [x - halfW, y + halfH],
    [x + halfW, y + halfH],
  ];
  if (points.some(([px, py]) => Math.hypot(px - cx, py - discY) <= radius)) return HIDDEN;
  const margin = Math.min(...points.slice(1).map(([px, py]) => Math.min(px, py, camera.width - px, camera.height - py)));
  const opacity = starfieldOpacity(camera.zoom, margin);
  return { visible: opacity > 0, opacity, x, y, rotation: -camera.bearing };
}
