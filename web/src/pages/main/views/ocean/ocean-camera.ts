// When the ocean map follows the bulletin: a fit asked for while the user
// moves the map, or within 15 s after the last gesture ends, waits until 15 s
// have passed since that gesture. Selecting an area or station or changing
// the view counts as an interaction and restarts the wait.

export const FOLLOW_DELAY_MS = 15_000;

interface CameraFollowDeps {
  fit: () => void;
  now: () => number;
  setTimer: (callback: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

interface CameraFollow {
  request(): void;
  gestureStart(): void;
  gestureEnd(): void;
  interacted(): void;
  dispose(): void;
}

export function createCameraFollow(deps: CameraFollowDeps): CameraFollow {
  let gesturing = false;
  let lastInteraction = Number.NEGATIVE_INFINITY;
  let pending = false;
  let timer: unknown = null;

  function cancel(): void {
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
  }

  function attempt(): void {
    cancel();
    if (!pending || gesturing) return;
    const wait = lastInteraction + FOLLOW_DELAY_MS - deps.now();
    if (wait > 0) {
      timer = deps.setTimer(attempt, wait);
      return;
    }
    pending = false;
    deps.fit();
  }

  return {
    request() {
      pending = true;
      attempt();
    },
    gestureStart() {
      gesturing = true;
      cancel();
    },
    gestureEnd() {
      gesturing = false;
      lastInteraction = deps.now();
      attempt();
    },
    interacted() {
      lastInteraction = deps.now();
      attempt();
    },
    dispose() {
      cancel();
      pending = false;
    },
  };
}
