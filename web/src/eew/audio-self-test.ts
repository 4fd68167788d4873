// The desktop self-test's way into the page's sounds: the program, started in
// its audio self-test mode, dispatches a "quorvel:self-test-audio" window event
// and the page answers with every alert sound loaded through its audio element
// (source kind and duration beside the generated one) and whether a cue
// started playing without any user input.

import durations from "../../sounds/durations.json";
import { createAppAudio } from "./app-audio";
import { EEW_CUES, STATION_REACTION_SOUNDS } from "./alert-sounds";

interface AudioSelfTestCall {
  respond(result: unknown): void;
}

const LOAD_WAIT_MS = 10_000;

function settled<T>(work: Promise<T>, timeoutMs: number, fallback: T): Promise<T> {
  return Promise.race([work, new Promise<T>((resolve) => setTimeout(() => resolve(fallback), timeoutMs))]);
}

async function loadedDuration(url: string): Promise<{ src: string; duration: number | null }> {
  const audio = createAppAudio(url);
  const started = performance.now();
  while (!Number.isFinite(audio.duration) && performance.now() - started < LOAD_WAIT_MS) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  const src = String((audio as { src?: string }).src ?? "");
  return { src: src.slice(0, src.indexOf(":") + 1), duration: Number.isFinite(audio.duration) ? audio.duration : null };
}

async function playCueWithoutGesture(): Promise<string> {
  const audio = createAppAudio(EEW_CUES["eew-update"].url);
  audio.volume = 0.05;
  const playing = new Promise<string>((resolve) => {
    audio.onplaying = () => resolve("playing");
    audio.onerror = () => resolve("error");
  });
  const refused = audio.play().then(
    () => new Promise<string>(() => {}),
    (reason: unknown) => (reason instanceof DOMException ? reason.name : String(reason)),
  );
  const outcome = await settled(Promise.race([playing, refused]), LOAD_WAIT_MS, "timeout");
  audio.pause();
  return outcome;
}

export function answerAudioSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-audio", (event) => {
    const call = (event as CustomEvent<AudioSelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    void (async () => {
      const entries = [...Object.values(EEW_CUES), ...Object.values(STATION_REACTION_SOUNDS)];
      const sounds = await Promise.all(
        entries.map(async ({ file, url }) => ({
          file,
          expected: (durations as Record<string, number>)[file] ?? null,
          ...(await loadedDuration(url)),
        })),
      );
      call.respond({ sounds, cue: await playCueWithoutGesture() });
    })();
  });
}
