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

export function createFocusFollower(map: FocusMap, options: FocusOptions): FocusFollower {
  const now = options.now ?? (() => Date.now());
  let enabled = options.enabled;
  let disposed = false;
  let events: FocusEvent[] = [];
  let reactions: ReactionEvent[] = [];
  let known = new Map<string, [number, number]>();
  let reactionStart: number | null = null;
  let somethingNew = false;
  let officialAppeared = false;
  let showing = false;
  let lastCamera: FocusCamera | null = null;
  let lastPaddingKey = "";
  let candidate: { camera: FocusCamera; since: number } | null = null;
  let targets: TargetPoint[] = [];
  let targetsAt = -Infinity;
  let gestureActive = false;
  let lastGestureEnd = -Infinity;
  let ownMove = false;
  // Each move carries its number in its event data: the end of a move cut
  // short by the next one (fired as that one starts) is told from its own.
  let moveSerial = 0;
  let movingFor: string[] | null = null;
  let lastNow = -Infinity;
  let context = options.contextKey?.() ?? "";

  const reset = () => {
    known = new Map();
    reactionStart = null;
    somethingNew = officialAppeared = showing = false;
    lastCamera = candidate = null;
    lastPaddingKey = "";
    targets = [];
    targetsAt = -Infinity;
  };

  const onMoveStart = (event: Record<string, unknown>) => {
    if (event[FOCUS_EASING_ID]) return;
    if (event.originalEvent) {
      // The follower's move, stopped for the gesture, framed nothing.
      movingFor = null;
      if (ownMove) map.stop();
      ownMove = false;
      gestureActive = true;
    }
  };
  const onMoveEnd = (event: Record<string, unknown>) => {
    if (event[FOCUS_EASING_ID] !== undefined && event[FOCUS_EASING_ID] === moveSerial) {
      ownMove = false;
      const framed = movingFor;
      movingFor = null;
      if (framed && !gestureActive) options.onFramed?.(framed);
    }
    if (gestureActive) {
      gestureActive = false;
      lastGestureEnd = now();
    }
  };
  map.on("movestart", onMoveStart);
  map.on("moveend", onMoveEnd);

  const ease = (camera: Record<string, unknown>, framed: string[]) => {
    moveSerial += 1;
    movingFor = framed;
    ownMove = true;
    map.easeTo(camera, { [FOCUS_EASING_ID]: moveSerial });
  };

  const padding = (): Padding => options.getPadding?.() ?? { top: 0, right: 0, bottom: 0, left: 0 };

  const fit = (points: [number, number][], pad: Padding, maxZoom?: number): FocusCamera | null => {
    const bounds = boundsOfPoints(points);
    if (!bounds) return null;
    const camera = map.cameraForBounds(bounds, { padding: pad, bearing: map.getBearing(), pitch: map.getPitch(), ...(maxZoom !== undefined ? { maxZoom } : {}) });
    if (!camera || !Number.isFinite(camera.zoom)) return null;
    const c = camera.center;
    const center: [number, number] = Array.isArray(c) ? [c[0], c[1]] : [c.lng, c.lat];
    return { center, zoom: camera.zoom };
  };

  const cameraFor = (points: TargetPoint[], pad: Padding): FocusCamera | null => {
    const canvas = map.getCanvas();
    const s = canvasScale(canvas.clientWidth, canvas.clientHeight);
    const level = (camera: FocusCamera | null) => (camera ? Math.log((2.28 * 512 * 2 ** camera.zoom) / (3600 * s)) : -Infinity);
    const of = (min: number) => points.filter((t) => t.priority >= min).map((t) => t.point);
    const p1 = fit(of(1), pad);
    const p2 = fit(of(2), pad);
    const p3 = fit(of(3), pad);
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
    return fit(chosenPoints, pad, maxZoom) ?? chosen;
  };

  const move = (camera: FocusCamera, pad: Padding) => {
    const canvas = map.getCanvas();
    const from: FocusCamera = { center: [map.getCenter().lng, map.getCenter().lat], zoom: map.getZoom() };
    const cost = cameraCost(from, camera, canvasScale(canvas.clientWidth, canvas.clientHeight));
    ease(
      { center: camera.center, zoom: camera.zoom, padding: pad, retainPadding: false, duration: moveDurationMs(cost), easing: focusEasing, essential: false },
      events.map((event) => event.id),
    );
    lastCamera = camera;
    candidate = null;
    somethingNew = officialAppeared = false;
    showing = true;
  };

  const mayMove = (t: number) =>
    !gestureActive && (!map.isMoving() || ownMove) && (officialAppeared || t - lastGestureEnd >= QUIET_AFTER_GESTURE_MS);

  const decide = (t: number) => {
    if (!enabled || disposed) return;
    const key = options.contextKey?.() ?? "";
    if (key !== context || t < lastNow - 1000) {
      // A camera moved for the context left behind goes home unless the new one has something to show.
      const shown = showing && key !== context;
      context = key;
      reset();
      showing = shown;
    }
    lastNow = t;
    if (t - targetsAt >= TARGET_INTERVAL_MS || somethingNew) {
      targets = [
        ...events.flatMap(eventPoints),
        ...reactionPoints(reactions, t),
        ...areaPoints(options.getAreaContext?.() ?? null, events, reactions, t),
      ];
      targetsAt = t;
    }
    const pad = padding();
    if (targets.length === 0) {
      if (showing && mayMove(t)) {
        const home = options.getDefaultCamera();
        if (home) {
          const turn = { ...(home.bearing === undefined ? {} : { bearing: home.bearing }), ...(home.pitch === undefined ? {} : { pitch: home.pitch }) };
          ease({ center: home.center, zoom: home.zoom, ...turn, padding: pad, retainPadding: false, duration: 880, easing: focusEasing, essential: false }, []);
        }
        reset();
      }
      return;
    }
    if (!mayMove(t)) return;
    // A camera fitted before the cards or the canvas have their size frames the wrong strip.
    if (options.frameReady && !options.frameReady()) return;
    const camera = cameraFor(targets, pad);
    if (!camera) return;
    const canvas = map.getCanvas();
    const paddingKey = `${pad.top},${pad.right},${pad.bottom},${pad.left},${canvas.clientWidth}x${canvas.clientHeight}`;
    const changedFrame = lastPaddingKey !== "" && paddingKey !== lastPaddingKey;
    lastPaddingKey = paddingKey;
    if (somethingNew || changedFrame || !lastCamera) {
      move(camera, pad);
      return;
    }
    const s = canvasScale(canvas.clientWidth, canvas.clientHeight);
    if (cameraCost(lastCamera, camera, s) <= STAY_COST) {
      candidate = null;
      return;
    }
    if (camera.zoom < map.getZoom() - 0.01) {
      move(camera, pad);
      return;
    }
    if (!candidate || cameraCost(candidate.camera, camera, s) > STAY_COST) candidate = { camera, since: t };
    else if (t - candidate.since >= CONFIRM_MS) move(camera, pad);
  };

  const noteEvents = (next: FocusEvent[]) => {
    for (const event of next) {
      const previous = known.get(event.id);
      if (!previous || greatCircleKm(previous[1], previous[0], event.latitude, event.longitude) >= NEW_EVENT_MOVE_KM) {
        somethingNew = true;
        if (enabled && options.isOfficialEvent?.(event)) officialAppeared = true;
      }
      known.set(event.id, [event.longitude, event.latitude]);
    }
    events = next;
  };

  return {
    updateEvents(next, nowMs) {
      noteEvents(next);
      decide(nowMs);
    },
    updateReactions(next, nowMs) {
      const onsets = next.flatMap((r) => r.samples.map((s) => s.reactionOnsetAt)).filter((v): v is number => typeof v === "number");
      const start = onsets.length ? Math.min(...onsets) : null;
      if (start !== null && start !== reactionStart) somethingNew = true;
      reactionStart = start;
      reactions = next;
      decide(nowMs);
    },
    tick(next, nowMs) {
      noteEvents(next);
      decide(nowMs);
    },
    setEnabled(value, nowMs) {
      enabled = value;
      if (value) decide(nowMs);
    },
    dispose() {
      disposed = true;
      map.off("movestart", onMoveStart);
      map.off("moveend", onMoveEnd);
    },
  };
}
