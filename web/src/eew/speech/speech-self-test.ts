// The desktop self-test's way into the main page's speech: the program, started
// in its speech self-test mode, dispatches "quorvel:self-test-speech" window
// events; the page records every chunk the cloud speech plays (its first audio
// sample byte, when it started and ended, whether it was paused) and each status
// the speech passes through, switches speech on as its settings card does, runs
// a preview of a sample, and switches the sound off, answering how long the
// playing chunk took to stop.

import { useUiPreferences } from "@/preferences/ui-preferences";
import { watch } from "vue";
import { handleSpeechRequest, observeSpeechChunks, speechState } from "./speech";
import { delay } from "@/platform/timers";

interface SpeechSelfTestCall {
  action: "observe" | "report" | "enable" | "preview" | "sound-off";
  sample?: string;
  respond(result: unknown): void;
}

interface ChunkRecord {
  index: number;
  // The first byte of the WAV data: the fake speech server numbers its answers with it.
  mark: number | null;
  playingAt: number | null;
  endedAt: number | null;
  pausedAt: number | null;
}

const WAV_DATA_OFFSET = 44;
const chunks: ChunkRecord[] = [];
const statuses: { status: string; at: number }[] = [];
let elements: HTMLAudioElement[] = [];
let observing = false;

function observe(): void {
  if (observing) return;
  observing = true;
  watch(
    () => speechState.status,
    (status) => statuses.push({ status, at: performance.now() }),
    { immediate: true, flush: "sync" },
  );
  observeSpeechChunks(({ bytes, audio }) => {
    const record: ChunkRecord = {
      index: chunks.length,
      mark: bytes.length > WAV_DATA_OFFSET ? bytes[WAV_DATA_OFFSET]! : null,
      playingAt: null,
      endedAt: null,
      pausedAt: null,
    };
    chunks.push(record);
    const element = (audio as { element?: HTMLAudioElement }).element;
    if (!element) return;
    elements.push(element);
    element.addEventListener("playing", () => (record.playingAt ??= performance.now()));
    element.addEventListener("ended", () => (record.endedAt ??= performance.now()));
    const stop = () => {
      if (!element.ended) record.pausedAt ??= performance.now();
    };
    element.addEventListener("pause", stop);
    element.addEventListener("emptied", stop);
  });
}

const STOP_WAIT_MS = 2_000;

// The time the element stopped, or null when it kept playing. Releasing the
// source right after pausing drops the queued "pause" event, so its state is polled.
async function stopped(element: HTMLAudioElement): Promise<number | null> {
  const started = performance.now();
  while (!element.paused) {
    if (performance.now() - started > STOP_WAIT_MS) return null;
    await delay(0);
  }
  return performance.now();
}

// Switches the sound off while a chunk plays; answers how long until it stopped.
async function soundOff(): Promise<unknown> {
  const playing = elements.filter((element) => !element.paused);
  const started = performance.now();
  const { setUiPreferences } = useUiPreferences();
  const saving = setUiPreferences({ soundEffectsEnabled: false });
  const stops = await Promise.all(playing.map(stopped));
  const stoppedWithinMs = stops.every((at) => at !== null) ? Math.max(0, ...stops.map((at) => at! - started)) : null;
  await saving.catch(() => null);
  return { playingBefore: playing.length, stoppedWithinMs, statusAfter: speechState.status };
}

export function answerSpeechSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-speech", (event) => {
    const call = (event as CustomEvent<SpeechSelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    void (async () => {
      try {
        switch (call.action) {
          case "observe":
            observe();
            return call.respond(null);
          case "report":
            return call.respond({ chunks, statuses, state: { ...speechState, voices: undefined } });
          case "enable":
            return call.respond(await handleSpeechRequest("tts-settings", { enabled: true }));
          case "preview":
            await handleSpeechRequest("tts-preview", call.sample ?? "warning");
            return call.respond({ ok: true });
          case "sound-off":
            return call.respond(await soundOff());
          default:
            return call.respond({ error: "unknown action" });
        }
      } catch (reason) {
        call.respond({ error: reason instanceof Error ? reason.message : String(reason) });
      }
    })();
  });
}
