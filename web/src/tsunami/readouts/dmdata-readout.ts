// The DMDATA read-out of the main window: every new live telegram becomes a
// cue sound followed by speech. Tsunami warnings at warning level or above
// open with the start signal. A sound that fails or hangs moves on to speech,
// so a broken file never silences the information.

import type { DmdataReportRecord } from "@/dmdata/dmdata-types";
import type { TsunamiBulletin } from "@/dmdata/tsunami-telegrams";
import type { AppAudio } from "../../eew/app-audio";
import type { SpeechDedupe } from "../../eew/speech/speech-dedupe";
import { warningSpeechKey, warningSpeechMessage, type SpeechWarning } from "../../eew/speech/speech-messages";
import type { SpeechMessage } from "../../eew/speech/speech-types";
import { readoutCue, readoutSpeech, type ReadoutCue } from "./dmdata-readout-texts";
import { tsunamiStartSignal } from "./tsunami-start-signal";

const READOUT_FUTURE_MS = 30_000;
const READOUT_PAST_MS = 180_000;
const READOUT_STALE_MS = 30_000;
const SIGNAL_TIMEOUT_MS = 8_500;
export const CUE_TIMEOUT_MS = 12_000;
const READOUT_VOLUME_FACTOR = 0.8;
const MAX_IDS = 2_048;
const MAX_PAIRS = 512;
const MAX_BULLETINS = 256;
const MAX_KEYS = 512;
const MAX_QUEUE = 12;

interface ReadoutItem {
  cue: ReadoutCue | null;
  speech: SpeechMessage;
  at: number;
  tsunami: TsunamiBulletin | null;
  signal: boolean;
}

export interface ReadoutDeps {
  sound(): { enabled: boolean; volume: number };
  // The URL of a cue's file, or null when there is none.
  cueUrl(cue: ReadoutCue): string | null;
  createAudio(url: string, bytes?: Uint8Array): AppAudio;
  speak(message: SpeechMessage): void;
  cancelSpeech(key: string): void;
  dedupe: SpeechDedupe;
  now(): number;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

// A set that forgets its oldest entries beyond `limit`.
export class BoundedSet<T> {
  private readonly items = new Set<T>();
  constructor(private readonly limit: number) {}
  has(value: T): boolean {
    return this.items.has(value);
  }
  add(value: T): void {
    this.items.delete(value);
    this.items.add(value);
    while (this.items.size > this.limit) this.items.delete(this.items.values().next().value as T);
  }
  values(): T[] {
    return [...this.items];
  }
}

// Same issue time, flags and area grades: the same bulletin for the ear.
export function bulletinSignature(bulletin: Pick<TsunamiBulletin, "issuedAt" | "cancelled" | "withdrawn" | "areas">): string {
  const grades = bulletin.areas.map((area) => `${area.code || area.name}:${area.grade}`).sort();
  return [bulletin.issuedAt, bulletin.cancelled, bulletin.withdrawn, grades.join(",")].join("|");
}

function issuedMs(record: DmdataReportRecord): number | null {
  const ms = record.issuedAt ? Date.parse(record.issuedAt) : Number.NaN;
  return Number.isFinite(ms) ? ms : null;
}

// Picks what of a report is to be read, keeping the read-out's memory.
export function createReadoutSelection(deps: Pick<ReadoutDeps, "dedupe" | "now">) {
  const seenIds = new BoundedSet<string>(MAX_IDS);
  const newestByPair = new Map<string, number>();
  let current: TsunamiBulletin | null = null;

  return {
    get current() {
      return current;
    },
    select(record: DmdataReportRecord, live: boolean): ReadoutItem | null {
      if (record.delivery.historical || seenIds.has(record.delivery.id) || record.test || record.error) return null;
      seenIds.add(record.delivery.id);
      const issued = issuedMs(record);
      if (issued === null) return null;
      const pair = `${record.type}|${record.eventId ?? ""}`;
      const newest = newestByPair.get(pair);
      if (newest !== undefined && issued < newest) return null;
      newestByPair.delete(pair);
      newestByPair.set(pair, issued);
      while (newestByPair.size > MAX_PAIRS) newestByPair.delete(newestByPair.keys().next().value as string);
      let previous: TsunamiBulletin | null = null;
      if (record.tsunami) {
        if (current && issued < Date.parse(current.issuedAt)) return null;
        previous = current;
        current = record.tsunami;
      }
      const age = deps.now() - issued;
      if (!live || age < -READOUT_FUTURE_MS || age > READOUT_PAST_MS) return null;
      let speech: SpeechMessage | null;
      const warning = record.delivery.warning as SpeechWarning | null | undefined;
      if (warning) {
        const key = warningSpeechKey(warning, false);
        speech = deps.dedupe.shouldAnnounceWarning(key, warning) ? warningSpeechMessage(warning) : null;
      } else {
        speech = readoutSpeech(record);
      }
      if (!speech) return null;
      const cue = readoutCue(record, previous);
      return { cue, speech, at: deps.now(), tsunami: record.tsunami ?? null, signal: cue === "tsa03" || cue === "tsa04" };
    },
  };
}

interface DmdataReadout {
  ingest(record: DmdataReportRecord, live: boolean): void;
  soundChanged(): void;
  dispose(): void;
}

// The readout's state: its queue, what plays now, and what it has read out.
interface Readout {
  deps: ReadoutDeps;
  selection: ReturnType<typeof createReadoutSelection>;
  bulletins: BoundedSet<string>;
  keys: BoundedSet<string>;
  queue: ReadoutItem[];
  playing: { item: ReadoutItem; audio: AppAudio | null; timer: unknown; finish: () => void } | null;
  disposed: boolean;
}

function audible(readout: Readout): boolean {
  const sound = readout.deps.sound();
  return sound.enabled && sound.volume > 0;
}

const volume = (readout: Readout) => Math.min(1, Math.max(0, readout.deps.sound().volume * READOUT_VOLUME_FACTOR));

function stopCurrent(readout: Readout): void {
  if (!readout.playing) return;
  const { audio, timer } = readout.playing;
  readout.playing = null;
  readout.deps.clearTimer(timer);
  if (audio) {
    audio.onended = null;
    audio.onerror = null;
    audio.pause();
  }
}

// Plays `url` (or bytes); `done` runs once when it ends, fails or times out.
function playSound(readout: Readout, item: ReadoutItem, url: string, bytes: Uint8Array | undefined, timeoutMs: number, done: () => void): void {
  const { deps } = readout;
  let finished = false;
  const finish = () => {
    const playing = readout.playing;
    if (finished || playing?.item !== item) return;
    finished = true;
    deps.clearTimer(playing.timer);
    if (playing.audio) {
      playing.audio.onended = null;
      playing.audio.onerror = null;
    }
    done();
  };
  let audio: AppAudio | null = null;
  try {
    audio = deps.createAudio(url, bytes);
  } catch {
    audio = null;
  }
  readout.playing = { item, audio, timer: deps.setTimer(finish, timeoutMs), finish };
  if (!audio) return finish();
  audio.volume = volume(readout);
  audio.onended = finish;
  audio.onerror = finish;
  audio.play().catch(finish);
}

function speakAndContinue(readout: Readout, item: ReadoutItem): void {
  if (readout.playing?.item === item) {
    readout.deps.clearTimer(readout.playing.timer);
    readout.playing = null;
  }
  readout.deps.speak(item.speech);
  next(readout);
}

// The tsunami start signal when the item calls for it, then its cue, then its speech.
function start(readout: Readout, item: ReadoutItem): void {
  const cueUrl = item.cue ? readout.deps.cueUrl(item.cue) : null;
  const playCue = () => {
    if (!cueUrl) return speakAndContinue(readout, item);
    playSound(readout, item, cueUrl, undefined, CUE_TIMEOUT_MS, () => speakAndContinue(readout, item));
  };
  if (item.signal && item.tsunami) {
    let bytes: Uint8Array | null = null;
    try {
      bytes = tsunamiStartSignal(item.tsunami.issuedAt);
    } catch {
      bytes = null;
    }
    if (bytes) return playSound(readout, item, "tsunami-signal.wav", bytes, SIGNAL_TIMEOUT_MS, playCue);
  }
  playCue();
}

function next(readout: Readout): void {
  if (readout.disposed || readout.playing) return;
  while (readout.queue.length > 0) {
    if (!audible(readout)) {
      readout.queue = [];
      return;
    }
    const item = readout.queue.shift()!;
    if (readout.deps.now() - item.at > READOUT_STALE_MS) continue;
    start(readout, item);
    return;
  }
}

function ingest(readout: Readout, record: DmdataReportRecord, live: boolean): void {
  if (readout.disposed) return;
  const item = readout.selection.select(record, live);
  if (!item) return;
  if (item.tsunami) {
    const signature = bulletinSignature(item.tsunami);
    if (readout.bulletins.has(signature)) return;
    readout.bulletins.add(signature);
  }
  if (!audible(readout)) return;
  const key = item.speech.key;
  readout.deps.cancelSpeech(key);
  readout.keys.add(key);
  readout.queue = readout.queue.filter((queued) => queued.speech.key !== key);
  const { playing } = readout;
  if (playing && (item.speech.priority > playing.item.speech.priority || playing.item.speech.key === key)) stopCurrent(readout);
  readout.queue.push(item);
  readout.queue.sort((a, b) => b.speech.priority - a.speech.priority);
  if (readout.queue.length > MAX_QUEUE) readout.queue.length = MAX_QUEUE;
  next(readout);
}

export function createDmdataReadout(deps: ReadoutDeps): DmdataReadout {
  const readout: Readout = {
    deps,
    selection: createReadoutSelection(deps),
    bulletins: new BoundedSet<string>(MAX_BULLETINS),
    keys: new BoundedSet<string>(MAX_KEYS),
    queue: [],
    playing: null,
    disposed: false,
  };
  return {
    ingest: (record, live) => ingest(readout, record, live),
    soundChanged() {
      if (!audible(readout)) {
        readout.queue = [];
        stopCurrent(readout);
        return;
      }
      if (readout.playing?.audio) readout.playing.audio.volume = volume(readout);
    },
    dispose() {
      readout.disposed = true;
      readout.queue = [];
      stopCurrent(readout);
      for (const key of readout.keys.values()) deps.cancelSpeech(key);
    },
  };
}
