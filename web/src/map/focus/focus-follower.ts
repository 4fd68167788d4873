// Moves the camera by itself to keep active warnings, station reactions and
// the areas of strong expected shaking in view, without fighting the user: a
// gesture suspends following for 15 s, small changes do not move the camera,
// and a tighter view is taken only when it is still wanted 4 s later.
import { greatCircleKm } from "../../seismic/eew-intensity-estimate";

export const FOCUS_EASING_ID = "quorvelSrevCamera";
const NEW_EVENT_MOVE_KM = 25;
const QUIET_AFTER_GESTURE_MS = 15_000;
const CONFIRM_MS = 4_000;
const STAY_COST = 9;
const TARGET_INTERVAL_MS = 300;
const AREA_CONTEXT_MAX_AGE_MS = 5_000;

export interface Padding {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface FocusCamera {
  center: [number, number];
  zoom: number;
  // A home camera may be turned and tilted; the fitted cameras keep the map's own.
  bearing?: number;
  pitch?: number;
}

export interface FocusEvent {
  id: string;
  longitude: number;
  latitude: number;
  sRadiusKm?: number;
  pRadiusKm?: number;
}

export interface ReactionSample {
  id: string;
  longitude: number;
  latitude: number;
  intensity: number;
  reactionIntensity?: number | null;
  reactionOnsetAt?: number | null;
}

export interface ReactionEvent {
  samples: readonly ReactionSample[];
}

export interface AreaContext {
  atMs: number;
  areas: { center: [number, number]; intensity: number; bounds?: [number, number, number, number] }[];
  landmarks: [number, number][];
}

interface TargetPoint {
  point: [number, number];
  priority: 1 | 2 | 3;
}

// What the follower needs of the map (a subset of the map library's map).
export interface FocusMap {
  getZoom(): number;
  getCenter(): { lng: number; lat: number };
  getBearing(): number;
  getPitch(): number;
  isMoving(): boolean;
  stop(): unknown;
  easeTo(options: Record<string, unknown>, eventData?: Record<string, unknown>): unknown;
  cameraForBounds(bounds: [[number, number], [number, number]], options: Record<string, unknown>): { center: { lng: number; lat: number } | [number, number]; zoom: number } | undefined;
  getCanvas(): { clientWidth: number; clientHeight: number };
  on(type: string, listener: (event: Record<string, unknown>) => void): unknown;
  off(type: string, listener: (event: Record<string, unknown>) => void): unknown;
}

interface FocusOptions {
  enabled: boolean;
  getDefaultCamera: () => FocusCamera | null;
  getAreaContext?: () => AreaContext | null;
  isOfficialEvent?: (event: FocusEvent) => boolean;
  contextKey?: () => string;
  getPadding?: () => Padding;
  now?: () => number;
  prefersReducedMotion?: () => boolean;
  // Whether the frame the camera is fitted to has its final size: the canvas
  // and the cards beside it. A move waits (on the next update or tick) until it has.
  frameReady?: () => boolean;
  // Each move of the follower's that has ended where it was going (not cut
  // short by another move or a stop), with the ids of the events it frames
  // (none when it went home).
  onFramed?: (eventIds: readonly string[]) => void;
}

// ---------------------------------------------------------------- camera math

const RAD = Math.PI / 180;

export function mercatorY(latitude: number): number {
  const clamped = Math.max(-85.0511, Math.min(85.0511, latitude));
  return Math.log(Math.tan(Math.PI / 4 + (clamped * RAD) / 2)) / RAD;
}

export function latitudeOfMercatorY(y: number): number {
  return (2 * Math.atan(Math.exp(y * RAD)) - Math.PI / 2) / RAD;
}

function canvasScale(width: number, height: number): number {
  return Math.max(0.1, Math.min(width / 480, height / 360));
}

function pixelsPerUnit(zoom: number, scale: number): number {
  return (512 * 2 ** zoom) / (3600 * scale);
}

function wrapLongitudeDelta(delta: number): number {
  return ((((delta + 180) % 360) + 360) % 360) - 180;
}

function cameraCost(from: FocusCamera, to: FocusCamera, scale: number): number {
  const dx = wrapLongitudeDelta(to.center[0] - from.center[0]);
  const dy = mercatorY(to.center[1]) - mercatorY(from.center[1]);
  return 100 * Math.abs(to.zoom - from.zoom) * Math.LN2 + (10 * (10 * Math.hypot(dx, dy))) / pixelsPerUnit(from.zoom, scale);
}

export function moveDurationMs(cost: number): number {
  return 480 + Math.min(400, 132 * Math.log(1 + cost / 20));
}

const EASE_NORMALISER = 1 - 7 * Math.exp(-6);
export function focusEasing(u: number): number {
  return (1 - (1 + 6 * u) * Math.exp(-6 * u)) / EASE_NORMALISER;
}

// West, south, east, north around the points: longitudes around the largest gap.
function boundsOfPoints(points: [number, number][]): [[number, number], [number, number]] | null {
  if (points.length === 0) return null;
  const longitudes = points.map((p) => ((((p[0] + 180) % 360) + 360) % 360) - 180).sort((a, b) => a - b);
  let gapIndex = longitudes.length - 1;
  let gap = longitudes[0]! + 360 - longitudes[longitudes.length - 1]!;
  for (let i = 0; i < longitudes.length - 1; i += 1) {
    const g = longitudes[i + 1]! - longitudes[i]!;
    if (g > gap) {
      gap = g;
      gapIndex = i;
    }
  }
  let west = longitudes[(gapIndex + 1) % longitudes.length]!;
  let east = longitudes[gapIndex]!;
  if (east < west) east += 360;
  west -= 0.3;
  east += 0.3;
  const ys = points.map((p) => mercatorY(p[1]));
  const south = latitudeOfMercatorY(Math.min(...ys) - 0.3);
  const north = latitudeOfMercatorY(Math.max(...ys) + 0.3);
  return [[west, south], [east, north]];
}

// ---------------------------------------------------------------- padding

// The base padding widened by the side obstacles in the same focus root.
export function focusPadding(root: HTMLElement | null, canvas: Element | null, base: Padding): Padding {
  const padding = { ...base };
  // The camera frames the map's canvas: its box is the frame and its size the
  // bound, however wide the page around it (a catalogue column beside it).
  const frameElement = canvas ?? root;
  const width = frameElement?.clientWidth ?? 0;
  const height = frameElement?.clientHeight ?? 0;
  if (frameElement) {
    const scope = root?.closest("[data-map-focus-root]") ?? root ?? frameElement;
    const frame = frameElement.getBoundingClientRect();
    for (const obstacle of scope.querySelectorAll<HTMLElement>("[data-map-focus-obstacle]")) {
      const side = obstacle.dataset.mapFocusObstacle;
      const rect = obstacle.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      if (side === "left") padding.left = Math.max(padding.left, rect.right - frame.left + 20);
      if (side === "right") padding.right = Math.max(padding.right, frame.right - rect.left + 20);
    }
  }
  padding.left = Math.min(padding.left, 0.65 * width);
  padding.right = Math.max(0, Math.min(padding.right, width - padding.left - 120));
  padding.top = Math.min(padding.top, 0.35 * height);
  padding.bottom = Math.min(padding.bottom, 0.35 * height);
  return padding;
}

// Whether the map's canvas has a size and the map has taken its container's
// (the map resizes a frame after its container does). A map without a real
// canvas counts as sized.
export function canvasSettled(map: Pick<FocusMap, "getCanvas">): boolean {
  const canvas = mapCanvasElement(map);
  if (!canvas) return true;
  const host = canvas.closest(".mapboxgl-map");
  if (canvas.clientWidth === 0 || canvas.clientHeight === 0) return false;
  return !host || (host.clientWidth === canvas.clientWidth && host.clientHeight === canvas.clientHeight);
}

// The map's canvas element, when the map is a real one.
export function mapCanvasElement(map: Pick<FocusMap, "getCanvas">): Element | null {
  const canvas = map.getCanvas() as unknown;
  return typeof Element !== "undefined" && canvas instanceof Element ? canvas : null;
}

// ---------------------------------------------------------------- targets

function eventPoints(event: FocusEvent): TargetPoint[] {
  const y = mercatorY(event.latitude);
  return [
    { point: [event.longitude - 1, latitudeOfMercatorY(y - 1)], priority: 3 },
    { point: [event.longitude + 1, latitudeOfMercatorY(y + 1)], priority: 3 },
  ];
}

function reactionPoints(reactions: ReactionEvent[], nowMs: number): TargetPoint[] {
  const unique = new Map<string, ReactionSample & { value: number }>();
  let onset = Infinity;
  for (const reaction of reactions) {
    for (const sample of reaction.samples) {
      if (!Number.isFinite(sample.intensity) || unique.has(sample.id)) continue;
      const value = typeof sample.reactionIntensity === "number" && Number.isFinite(sample.reactionIntensity) ? sample.reactionIntensity : sample.intensity;
      unique.set(sample.id, { ...sample, value });
      if (typeof sample.reactionOnsetAt === "number") onset = Math.min(onset, sample.reactionOnsetAt);
    }
  }
  const samples = [...unique.values()];
  if (samples.length === 0) return [];
  const young = nowMs - onset < 20_000;
  const strongest = Math.max(...samples.map((s) => s.value));
  if (samples.length < 200) {
    return samples.map((s) => ({
      point: [s.longitude, s.latitude] as [number, number],
      priority: young || strongest < 1.5 || Math.round((s.value + 3) * 10) >= 35 ? 3 : 2,
    }));
  }
  const cells = new Map<string, number>();
  for (const s of samples) {
    const key = `${Math.floor(s.longitude)}:${Math.floor(s.latitude)}`;
    cells.set(key, Math.max(cells.get(key) ?? -Infinity, s.value));
  }
  const points: TargetPoint[] = [];
  for (const [key, value] of cells) {
    const [column, row] = key.split(":").map(Number) as [number, number];
    const center: [number, number] = [column + 0.5, row + 0.5];
    if ((young && strongest < 3.5) || value > 0) {
      const y = mercatorY(center[1]);
      points.push({ point: [center[0] - 0.5, latitudeOfMercatorY(y - 0.7)], priority: 3 });
      points.push({ point: [center[0] + 0.5, latitudeOfMercatorY(y + 0.7)], priority: 3 });
    } else points.push({ point: center, priority: 2 });
  }
  return points;
}

function areaPoints(context: AreaContext | null, events: FocusEvent[], reactions: ReactionEvent[], nowMs: number): TargetPoint[] {
  const points: TargetPoint[] = [];
  if (context && Math.abs(nowMs - context.atMs) <= AREA_CONTEXT_MAX_AGE_MS) {
    const positive = context.areas.filter((area) => area.intensity > 0);
    const max = Math.max(0, ...positive.map((area) => area.intensity));
    const samples = reactions.flatMap((reaction) => reaction.samples);
    for (const area of positive) {
      const [lon, lat] = area.center;
      let related: boolean;
      if (events.length > 0) {
        related = events.some((event) => {
          const distance = greatCircleKm(event.latitude, event.longitude, lat, lon);
          const s = event.sRadiusKm ?? 0;
          const p = event.pRadiusKm ?? 0;
          const near = area.intensity === max || distance <= 200 + 1.1 * s;
          return near && (area.intensity > 3 || distance <= 300 || distance <= (2 * s + p) / 3 + 120);
        });
      } else {
        related = samples.some((sample) => greatCircleKm(sample.latitude, sample.longitude, lat, lon) <= 150);
      }
      if (!related) continue;
      const priority = Math.max(1, Math.min(3, Math.floor(area.intensity - max / 2 + 3) + (max > 6 ? 1 : 0))) as 1 | 2 | 3;
      if (area.bounds) {
        const [w, s, e, n] = area.bounds;
        points.push({ point: [w, s], priority }, { point: [e, n], priority });
      } else points.push({ point: area.center, priority });
    }
  }
  if (context) {
    for (const event of events) {
      const nearest = context.landmarks
        .map((point) => ({ point, distance: greatCircleKm(event.latitude, event.longitude, point[1], point[0]) }))
        .filter((entry) => entry.distance <= 1000)
        .sort((a, b) => a.distance - b.distance)
        .slice(0, 3);
      if (nearest.length > 0 && nearest[0]!.distance > 100) for (const entry of nearest) points.push({ point: entry.point, priority: 3 });
    }
  }
  return points;
}

// ---------------------------------------------------------------- follower

export interface FocusFollower {
  updateEvents(events: FocusEvent[], nowMs: number): void;
  updateReactions(reactions: ReactionEvent[], nowMs: number): void;
  tick(events: FocusEvent[], nowMs: number): void;
  setEnabled(enabled: boolean, nowMs: number): void;
  dispose(): void;
}

// The follower's state: what it follows, what it has shown, the last camera
// it chose or is weighing, and the moves and gestures under way.
interface Follower {
  map: FocusMap;
  options: FocusOptions;
  now: () => number;
  enabled: boolean;
  disposed: boolean;
  events: FocusEvent[];
  reactions: ReactionEvent[];
  known: Map<string, [number, number]>;
  reactionStart: number | null;
  somethingNew: boolean;
  officialAppeared: boolean;
  showing: boolean;
  lastCamera: FocusCamera | null;
  lastPaddingKey: string;
  candidate: { camera: FocusCamera; since: number } | null;
  targets: TargetPoint[];
  targetsAt: number;
  gestureActive: boolean;
  lastGestureEnd: number;
  ownMove: boolean;
  // Each move carries its number in its event data: the end of a move cut
  // short by the next one (fired as that one starts) is told from its own.
  moveSerial: number;
  movingFor: string[] | null;
  lastNow: number;
  context: string;
}

function reset(follower: Follower): void {
  follower.known = new Map();
  follower.reactionStart = null;
  follower.somethingNew = follower.officialAppeared = follower.showing = false;
  follower.lastCamera = follower.candidate = null;
  follower.lastPaddingKey = "";
  follower.targets = [];
  follower.targetsAt = -Infinity;
}

function onMoveStart(follower: Follower, event: Record<string, unknown>): void {
  if (event[FOCUS_EASING_ID]) return;
  if (event.originalEvent) {
    // The follower's move, stopped for the gesture, framed nothing.
    follower.movingFor = null;
    if (follower.ownMove) follower.map.stop();
    follower.ownMove = false;
    follower.gestureActive = true;
  }
}

function onMoveEnd(follower: Follower, event: Record<string, unknown>): void {
  if (event[FOCUS_EASING_ID] !== undefined && event[FOCUS_EASING_ID] === follower.moveSerial) {
    follower.ownMove = false;
    const framed = follower.movingFor;
    follower.movingFor = null;
    if (framed && !follower.gestureActive) follower.options.onFramed?.(framed);
  }
  if (follower.gestureActive) {
    follower.gestureActive = false;
    follower.lastGestureEnd = follower.now();
  }
}

function ease(follower: Follower, camera: Record<string, unknown>, framed: string[]): void {
  follower.moveSerial += 1;
  follower.movingFor = framed;
  follower.ownMove = true;
  follower.map.easeTo(camera, { [FOCUS_EASING_ID]: follower.moveSerial });
}

const padding = (follower: Follower): Padding => follower.options.getPadding?.() ?? { top: 0, right: 0, bottom: 0, left: 0 };

function fit(map: FocusMap, points: [number, number][], pad: Padding, maxZoom?: number): FocusCamera | null {
  const bounds = boundsOfPoints(points);
  if (!bounds) return null;
  const camera = map.cameraForBounds(bounds, { padding: pad, bearing: map.getBearing(), pitch: map.getPitch(), ...(maxZoom !== undefined ? { maxZoom } : {}) });
  if (!camera || !Number.isFinite(camera.zoom)) return null;
  const c = camera.center;
  const center: [number, number] = Array.isArray(c) ? [c[0], c[1]] : [c.lng, c.lat];
  return { center, zoom: camera.zoom };
}

function cameraFor(map: FocusMap, points: TargetPoint[], pad: Padding): FocusCamera | null {
  const canvas = map.getCanvas();
  const s = canvasScale(canvas.clientWidth, canvas.clientHeight);
  const level = (camera: FocusCamera | null) => (camera ? Math.log((2.28 * 512 * 2 ** camera.zoom) / (3600 * s)) : -Infinity);
  const of = (min: number) => points.filter((t) => t.priority >= min).map((t) => t.point);
  const p1 = fit(map, of(1), pad);
  const p2 = fit(map, of(2), pad);
  const p3 = fit(map, of(3), pad);
  let chosen = p3 ?? p2 ?? p1;
  let chosenPoints = p3 ? of(3) : p2 ? of(2) : of(1);
  if (p3 && level(p3) < 0.5 && p1) {
    chosen = p1;
    chosenPoints = of(1);
  } else if (p3 && p2 && level(p2) > 1.9 && (level(p3) - level(p1) > 0.6 || level(p3) > 2.7)) {
    chosen = p2;
    chosenPoints = of(2);
  }
  if (!chosen) return null;
  const m = pixelsPerUnit(chosen.zoom, s);
  const e = Math.min(6.5, m * Math.max(0.35, 0.96 - 0.0035 * m * m));
  const maxZoom = chosen.zoom + Math.log2(e / m);
  return fit(map, chosenPoints, pad, maxZoom) ?? chosen;
}

function move(follower: Follower, camera: FocusCamera, pad: Padding): void {
  const { map } = follower;
  const canvas = map.getCanvas();
  const from: FocusCamera = { center: [map.getCenter().lng, map.getCenter().lat], zoom: map.getZoom() };
  const cost = cameraCost(from, camera, canvasScale(canvas.clientWidth, canvas.clientHeight));
  ease(
    follower,
    { center: camera.center, zoom: camera.zoom, padding: pad, retainPadding: false, duration: moveDurationMs(cost), easing: focusEasing, essential: false },
    follower.events.map((event) => event.id),
  );
  follower.lastCamera = camera;
  follower.candidate = null;
  follower.somethingNew = follower.officialAppeared = false;
  follower.showing = true;
}

const mayMove = (follower: Follower, t: number) =>
  !follower.gestureActive &&
  (!follower.map.isMoving() || follower.ownMove) &&
  (follower.officialAppeared || t - follower.lastGestureEnd >= QUIET_AFTER_GESTURE_MS);

// Nothing to show: back to the default camera once moving is allowed.
function goHome(follower: Follower, t: number, pad: Padding): void {
  if (!follower.showing || !mayMove(follower, t)) return;
  const home = follower.options.getDefaultCamera();
  if (home) {
    const turn = { ...(home.bearing === undefined ? {} : { bearing: home.bearing }), ...(home.pitch === undefined ? {} : { pitch: home.pitch }) };
    ease(follower, { center: home.center, zoom: home.zoom, ...turn, padding: pad, retainPadding: false, duration: 880, easing: focusEasing, essential: false }, []);
  }
  reset(follower);
}

// Moves at once for something new, a changed frame or a zoom out; a small
// change is ignored, a larger one moves once it has held for a while.
function follow(follower: Follower, t: number, pad: Padding): void {
  const { map } = follower;
  const camera = cameraFor(map, follower.targets, pad);
  if (!camera) return;
  const canvas = map.getCanvas();
  const paddingKey = `${pad.top},${pad.right},${pad.bottom},${pad.left},${canvas.clientWidth}x${canvas.clientHeight}`;
  const changedFrame = follower.lastPaddingKey !== "" && paddingKey !== follower.lastPaddingKey;
  follower.lastPaddingKey = paddingKey;
  if (follower.somethingNew || changedFrame || !follower.lastCamera) return move(follower, camera, pad);
  const s = canvasScale(canvas.clientWidth, canvas.clientHeight);
  if (cameraCost(follower.lastCamera, camera, s) <= STAY_COST) {
    follower.candidate = null;
    return;
  }
  if (camera.zoom < map.getZoom() - 0.01) return move(follower, camera, pad);
  const { candidate } = follower;
  if (!candidate || cameraCost(candidate.camera, camera, s) > STAY_COST) follower.candidate = { camera, since: t };
  else if (t - candidate.since >= CONFIRM_MS) move(follower, camera, pad);
}

function decide(follower: Follower, t: number): void {
  if (!follower.enabled || follower.disposed) return;
  const { options } = follower;
  const key = options.contextKey?.() ?? "";
  if (key !== follower.context || t < follower.lastNow - 1000) {
    // A camera moved for the context left behind goes home unless the new one has something to show.
    const shown = follower.showing && key !== follower.context;
    follower.context = key;
    reset(follower);
    follower.showing = shown;
  }
  follower.lastNow = t;
  if (t - follower.targetsAt >= TARGET_INTERVAL_MS || follower.somethingNew) {
    const { events, reactions } = follower;
    follower.targets = [...events.flatMap(eventPoints), ...reactionPoints(reactions, t), ...areaPoints(options.getAreaContext?.() ?? null, events, reactions, t)];
    follower.targetsAt = t;
  }
  const pad = padding(follower);
  if (follower.targets.length === 0) return goHome(follower, t, pad);
  if (!mayMove(follower, t)) return;
  // A camera fitted before the cards or the canvas have their size frames the wrong strip.
  if (options.frameReady && !options.frameReady()) return;
  follow(follower, t, pad);
}

function noteEvents(follower: Follower, next: FocusEvent[]): void {
  for (const event of next) {
    const previous = follower.known.get(event.id);
    if (!previous || greatCircleKm(previous[1], previous[0], event.latitude, event.longitude) >= NEW_EVENT_MOVE_KM) {
      follower.somethingNew = true;
      if (follower.enabled && follower.options.isOfficialEvent?.(event)) follower.officialAppeared = true;
    }
    follower.known.set(event.id, [event.longitude, event.latitude]);
  }
  follower.events = next;
}

function noteReactions(follower: Follower, next: ReactionEvent[]): void {
  const onsets = next.flatMap((r) => r.samples.map((s) => s.reactionOnsetAt)).filter((v): v is number => typeof v === "number");
  const start = onsets.length ? Math.min(...onsets) : null;
  if (start !== null && start !== follower.reactionStart) follower.somethingNew = true;
  follower.reactionStart = start;
  follower.reactions = next;
}

export function createFocusFollower(map: FocusMap, options: FocusOptions): FocusFollower {
  const follower: Follower = {
    map,
    options,
    now: options.now ?? (() => Date.now()),
    enabled: options.enabled,
    disposed: false,
    events: [],
    reactions: [],
    known: new Map(),
    reactionStart: null,
    somethingNew: false,
    officialAppeared: false,
    showing: false,
    lastCamera: null,
    lastPaddingKey: "",
    candidate: null,
    targets: [],
    targetsAt: -Infinity,
    gestureActive: false,
    lastGestureEnd: -Infinity,
    ownMove: false,
    moveSerial: 0,
    movingFor: null,
    lastNow: -Infinity,
    context: options.contextKey?.() ?? "",
  };
  const started = (event: Record<string, unknown>) => onMoveStart(follower, event);
  const ended = (event: Record<string, unknown>) => onMoveEnd(follower, event);
  map.on("movestart", started);
  map.on("moveend", ended);
  return {
    updateEvents(next, nowMs) {
      noteEvents(follower, next);
      decide(follower, nowMs);
    },
    updateReactions(next, nowMs) {
      noteReactions(follower, next);
      decide(follower, nowMs);
    },
    tick(next, nowMs) {
      noteEvents(follower, next);
      decide(follower, nowMs);
    },
    setEnabled(value, nowMs) {
      follower.enabled = value;
      if (value) decide(follower, nowMs);
    },
    dispose() {
      follower.disposed = true;
      map.off("movestart", started);
      map.off("moveend", ended);
    },
  };
}
