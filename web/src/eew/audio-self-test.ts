// The desktop self-test's way into the page's sounds: the program, started in
// its audio self-test mode, dispatches a "quorvel:self-test-audio" window event
// and the page answers with every alert sound loaded through its audio element
// (source kind and duration beside the generated one) and whether a cue
// started playing without any user input.

import durations from "../../sounds/durations.json";
import { BlobAppAudio, createAppAudio } from "./app-audio";
import { EEW_CUES, STATION_REACTION_SOUNDS } from "./alert-sounds";

interface AudioSelfTestCall {
  respond(result: unknown): void;
}

// Nothing here waits on a clock: each sound is reported when its element has
// read the sound's metadata or failed, and the cue when it plays or is refused.
// The desktop test's session budget bounds a page that never answers. Each
// sound's report carries how long its bytes took to arrive (served by the
// program beside everything else the starting page asks for) and how long the
// media player then took to read the metadata, for a slow run to be read.
async function loadedDuration(url: string): Promise<Record<string, unknown>> {
  const audio = createAppAudio(url);
  const src = () => {
    const text = String((audio as { src?: string }).src ?? "");
    return text.slice(0, text.indexOf(":") + 1);
  };
  if (!(audio instanceof BlobAppAudio)) return { src: src(), duration: null, error: "not an element" };
  try {
    const timing = await audio.whenLoaded();
    return { src: src(), duration: audio.duration, ...timing };
  } catch (error) {
    return { src: src(), duration: null, error: String(error) };
  }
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
  const outcome = await Promise.race([playing, refused]);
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
