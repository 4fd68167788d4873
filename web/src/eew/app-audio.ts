// The audio element every sound of the pages plays through (`createAppAudio`).
//
// On the desktop under Windows the page decodes the sound itself and hands raw
// PCM to the back end's player (`play_app_audio`); everywhere else it is an
// HTML audio element. WebKitGTK's media player accepts only blob, data, file
// and http(s) sources, so the element always plays the sound's bytes from an
// object URL (typed by the file's extension), which is revoked when the
// element's source is replaced and when the page goes away.

import { createChannel, isDesktopApp } from "@/platform/bridge";
import type { AppAudioEvent } from "@/platform/contracts";
import { playAppAudio, stopAppAudio } from "@/platform/native";
import { pageFetch } from "@/platform/bounded-fetch";

// The subset of an HTML audio element the players use.
export interface AppAudio {
  volume: number;
  currentTime: number;
  playbackRate: number;
  preservesPitch: boolean;
  preload: string;
  readonly paused: boolean;
  // Seconds; NaN until known.
  readonly duration: number;
  onended: ((event: Event) => void) | null;
  onerror: ((event: Event | string) => void) | null;
  onplaying: ((event: Event) => void) | null;
  load(): void;
  play(): Promise<void>;
  pause(): void;
  removeAttribute(name: "src"): void;
}

const AUDIO_LOAD_FAILED = (status: number | string) => `Audio load failed: ${status}`;
const AUDIO_TOO_LARGE = "Audio is too large";
const INVALID_AUDIO_DURATION = "Invalid audio duration";
export const INVALID_AUDIO_RATE = "Invalid audio playback rate";
const PITCH_RATE_UNSUPPORTED = "Native pitch-preserving rate changes are not supported";

const MAX_AUDIO_BYTES = 16 * 1024 * 1024;
const MAX_AUDIO_SECONDS = 90;
const MIN_SAMPLE_RATE = 8_000;
const MAX_SAMPLE_RATE = 192_000;
const DECODE_SAMPLE_RATE = 48_000;
const BASE64_SLICE_BYTES = 8_192;

const MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
  wav: "audio/wav",
  ogg: "audio/ogg",
  oga: "audio/ogg",
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  aac: "audio/aac",
  flac: "audio/flac",
  opus: "audio/ogg",
  webm: "audio/webm",
};

// The MIME type of a sound by its file name's extension (query and hash ignored).
export function audioMimeType(url: string): string {
  const path = url.split(/[?#]/, 1)[0] ?? "";
  const extension = /\.([a-z0-9]+)$/i.exec(path)?.[1]?.toLowerCase() ?? "";
  return MIME_BY_EXTENSION[extension] ?? "application/octet-stream";
}

// Whether sounds go through the back end: the desktop application on Windows only.
function usesNativeAudio(): boolean {
  return isDesktopApp() && typeof navigator !== "undefined" && /Windows/i.test(navigator.userAgent);
}

export function hasAudioSupport(): boolean {
  return usesNativeAudio() || typeof Audio !== "undefined";
}

export function createAppAudio(url: string, bytes?: ArrayBuffer | Uint8Array): AppAudio {
  return usesNativeAudio() ? new NativeAppAudio(url, bytes) : new BlobAppAudio(url, bytes);
}

function copyBytes(bytes: ArrayBuffer | Uint8Array): ArrayBuffer {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return view.slice().buffer;
}

async function fetchSoundBytes(url: string): Promise<ArrayBuffer> {
  const response = await pageFetch(url);
  if (!response.ok) throw new Error(AUDIO_LOAD_FAILED(response.status));
  const length = Number(response.headers.get("content-length"));
  if (Number.isFinite(length) && length > MAX_AUDIO_BYTES) throw new Error(AUDIO_TOO_LARGE);
  const buffer = await response.arrayBuffer();
  if (buffer.byteLength > MAX_AUDIO_BYTES) throw new Error(AUDIO_TOO_LARGE);
  return buffer;
}

// ---------------------------------------------------------------- page life

const liveObjectUrls = new Set<string>();
const liveNativeElements = new Set<NativeAppAudio>();
let pageHideInstalled = false;

function installPageHide(): void {
  if (pageHideInstalled || typeof window === "undefined") return;
  pageHideInstalled = true;
  window.addEventListener("pagehide", (event) => {
    for (const element of liveNativeElements) element.pause();
    if (event.persisted) return;
    for (const url of liveObjectUrls) URL.revokeObjectURL(url);
    liveObjectUrls.clear();
  });
}

// ---------------------------------------------------------------- HTML element

export class BlobAppAudio implements AppAudio {
  readonly element: HTMLAudioElement;
  private objectUrl: string | null = null;
  private ready: Promise<void>;
  private generation = 0;

  private source: { url: string; bytes?: ArrayBuffer | Uint8Array } | null;

  constructor(url: string, bytes?: ArrayBuffer | Uint8Array) {
    installPageHide();
    this.element = new Audio();
    this.element.preload = "auto";
    this.source = { url, bytes };
    this.ready = this.attach(url, bytes);
    this.ready.catch(() => {});
  }

  private async attach(url: string, bytes?: ArrayBuffer | Uint8Array): Promise<void> {
    const generation = ++this.generation;
    const buffer = bytes ? copyBytes(bytes) : await fetchSoundBytes(url);
    if (buffer.byteLength > MAX_AUDIO_BYTES) throw new Error(AUDIO_TOO_LARGE);
    if (generation !== this.generation) return;
    const objectUrl = URL.createObjectURL(new Blob([buffer], { type: audioMimeType(url) }));
    this.releaseObjectUrl();
    this.objectUrl = objectUrl;
    liveObjectUrls.add(objectUrl);
    this.element.src = objectUrl;
  }

  private releaseObjectUrl(): void {
    if (!this.objectUrl) return;
    URL.revokeObjectURL(this.objectUrl);
    liveObjectUrls.delete(this.objectUrl);
    this.objectUrl = null;
  }

  // Settles once the element knows the sound's duration: with the time the
  // bytes took to arrive and the time from then until the element had read
  // the sound's metadata (ms); rejects when the bytes or the element fail.
  async whenLoaded(): Promise<{ fetchMs: number; metadataMs: number }> {
    const started = performance.now();
    await this.ready;
    const fetched = performance.now();
    const element = this.element;
    if (element.error) throw new Error(AUDIO_LOAD_FAILED(element.error.code));
    if (!Number.isFinite(element.duration)) {
      await new Promise<void>((resolve, reject) => {
        const known = () => {
          if (!Number.isFinite(element.duration)) return;
          element.removeEventListener("durationchange", known);
          element.removeEventListener("error", failed);
          resolve();
        };
        const failed = () => {
          element.removeEventListener("durationchange", known);
          reject(new Error(AUDIO_LOAD_FAILED(element.error?.code ?? "media error")));
        };
        element.addEventListener("durationchange", known);
        element.addEventListener("error", failed, { once: true });
      });
    }
    return { fetchMs: Math.round(fetched - started), metadataMs: Math.round(performance.now() - fetched) };
  }

  get src(): string {
    return this.element.src;
  }
  get volume() {
    return this.element.volume;
  }
  set volume(value: number) {
    this.element.volume = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  }
  get currentTime() {
    return this.element.currentTime;
  }
  set currentTime(value: number) {
    this.element.currentTime = value;
  }
  get playbackRate() {
    return this.element.playbackRate;
  }
  set playbackRate(value: number) {
    this.element.playbackRate = value;
  }
  get preservesPitch() {
    return this.element.preservesPitch;
  }
  set preservesPitch(value: boolean) {
    this.element.preservesPitch = value;
  }
  get preload() {
    return this.element.preload;
  }
  set preload(value: string) {
    this.element.preload = value as HTMLAudioElement["preload"];
  }
  get paused() {
    return this.element.paused;
  }
  get duration() {
    return this.element.duration;
  }
  get onended() {
    return this.element.onended as AppAudio["onended"];
  }
  set onended(handler: AppAudio["onended"]) {
    this.element.onended = handler;
  }
  get onerror() {
    return this.element.onerror as AppAudio["onerror"];
  }
  set onerror(handler: AppAudio["onerror"]) {
    this.element.onerror = handler;
  }
  get onplaying() {
    return this.element.onplaying as AppAudio["onplaying"];
  }
  set onplaying(handler: AppAudio["onplaying"]) {
    this.element.onplaying = handler;
  }

  load(): void {
    if (this.objectUrl) this.element.load();
  }

  async play(): Promise<void> {
    const source = this.source;
    // A failed load is tried again on the next play.
    await this.ready.catch((reason: unknown) => {
      if (!source) throw reason;
      this.ready = this.attach(source.url, source.bytes);
      return this.ready;
    });
    await this.element.play();
  }

  pause(): void {
    this.element.pause();
  }

  removeAttribute(name: "src"): void {
    if (name !== "src") return;
    this.generation++;
    this.source = null;
    this.ready = Promise.reject(new Error(AUDIO_LOAD_FAILED("no source")));
    this.ready.catch(() => {});
    this.element.removeAttribute("src");
    this.element.load();
    this.releaseObjectUrl();
  }
}

// ---------------------------------------------------------------- native element

// Interleaved signed 16-bit little-endian PCM of `channels` at `volume`,
// starting at `startFrame`: negative values scale by 32,768, positive by
// 32,767; non-finite samples become 0.
export function encodePcmSamples(channels: readonly Float32Array[], startFrame: number, volume: number): Uint8Array {
  const gain = Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : 0));
  const frames = Math.max(0, (channels[0]?.length ?? 0) - startFrame);
  const count = channels.length;
  const bytes = new Uint8Array(frames * count * 2);
  const view = new DataView(bytes.buffer);
  let offset = 0;
  for (let frame = startFrame; frame < startFrame + frames; frame++) {
    for (let channel = 0; channel < count; channel++) {
      const raw = channels[channel]![frame]!;
      const value = Number.isFinite(raw) ? Math.min(1, Math.max(-1, raw * gain)) : 0;
      const scaled = Math.round(value < 0 ? value * 32_768 : value * 32_767);
      view.setInt16(offset, scaled === 0 ? 0 : scaled, true);
      offset += 2;
    }
  }
  return bytes;
}

export function base64OfBytes(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += BASE64_SLICE_BYTES) {
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE_BYTES));
  }
  return btoa(binary);
}

// The sample rate sent for a playback rate, or the error text.
export function nativeSampleRate(decodedRate: number, playbackRate: number): number {
  const rate = Math.round(decodedRate * playbackRate);
  if (!Number.isFinite(rate) || rate < MIN_SAMPLE_RATE || rate > MAX_SAMPLE_RATE) throw new Error(INVALID_AUDIO_RATE);
  return rate;
}

interface DecodedSound {
  sampleRate: number;
  channels: Float32Array[];
}

async function decodeSound(bytes: ArrayBuffer): Promise<DecodedSound> {
  const context = new OfflineAudioContext(2, 1, DECODE_SAMPLE_RATE);
  const buffer = await context.decodeAudioData(bytes);
  const channels: Float32Array[] = [];
  for (let channel = 0; channel < Math.min(2, buffer.numberOfChannels); channel++) {
    channels.push(buffer.getChannelData(channel));
  }
  return { sampleRate: buffer.sampleRate, channels };
}

class NativeAppAudio implements AppAudio {
  volume = 1;
  currentTime = 0;
  playbackRate = 1;
  preservesPitch = true;
  preload = "auto";
  onended: AppAudio["onended"] = null;
  onerror: AppAudio["onerror"] = null;
  onplaying: AppAudio["onplaying"] = null;
  private isPaused = true;
  private url: string | null;
  private readonly bytes: ArrayBuffer | null;
  private decoded: Promise<DecodedSound> | null = null;
  private decodedDuration = Number.NaN;
  private generation = 0;
  private currentId: string | null = null;
  private releaseWaitingPlay: (() => void) | null = null;

  constructor(url: string, bytes?: ArrayBuffer | Uint8Array) {
    installPageHide();
    liveNativeElements.add(this);
    this.url = url;
    this.bytes = bytes ? copyBytes(bytes) : null;
  }

  get paused() {
    return this.isPaused;
  }
  get duration() {
    return this.decodedDuration;
  }

  load(): void {
    void this.decode().catch(() => {});
  }

  removeAttribute(name: "src"): void {
    if (name !== "src") return;
    this.pause();
    this.url = null;
    this.decoded = null;
  }

  // Decodes once and keeps the result; a failure is forgotten so the next play tries again.
  private decode(): Promise<DecodedSound> {
    if (!this.decoded) {
      const url = this.url;
      const bytes = this.bytes;
      this.decoded = (async () => {
        if (!bytes && url === null) throw new Error(AUDIO_LOAD_FAILED("no source"));
        const buffer = bytes ? bytes.slice(0) : await fetchSoundBytes(url!);
        if (buffer.byteLength > MAX_AUDIO_BYTES) throw new Error(AUDIO_TOO_LARGE);
        const sound = await decodeSound(buffer);
        this.decodedDuration = (sound.channels[0]?.length ?? 0) / sound.sampleRate;
        return sound;
      })();
      this.decoded.catch(() => {
        this.decoded = null;
      });
    }
    return this.decoded;
  }

  private fire(handler: ((event: Event) => void) | null, type: string): void {
    try {
      handler?.(new Event(type));
    } catch (reason) {
      console.warn("Audio event handler failed", reason);
    }
  }

  private fireError(reason: unknown): void {
    try {
      this.onerror?.(reason instanceof Error ? reason.message : String(reason));
    } catch (error) {
      console.warn("Audio error handler failed", error);
    }
  }

  async play(): Promise<void> {
    this.stopCurrent();
    const generation = ++this.generation;
    let started = false;
    try {
      const sound = await this.decode();
      if (generation !== this.generation) return;
      if (this.playbackRate !== 1 && this.preservesPitch) throw new Error(PITCH_RATE_UNSUPPORTED);
      const request = this.buildRequest(sound);
      const id = crypto.randomUUID();
      this.currentId = id;
      this.isPaused = false;
      await new Promise<void>((resolve, reject) => {
        this.releaseWaitingPlay = resolve;
        const channel = createChannel<AppAudioEvent>((event) => {
          if (generation !== this.generation || this.currentId !== id) return;
          if (event === "started") {
            started = true;
            this.releaseWaitingPlay = null;
            resolve();
            this.fire(this.onplaying, "playing");
            return;
          }
          this.currentId = null;
          this.isPaused = true;
          this.releaseWaitingPlay = null;
          resolve();
          this.fire(this.onended, "ended");
        });
        playAppAudio(id, request.pcm, request.sampleRate, request.channels, channel).catch((reason: unknown) => {
          if (generation !== this.generation) return resolve();
          if (this.currentId === id) this.currentId = null;
          this.isPaused = true;
          this.releaseWaitingPlay = null;
          if (started) this.fireError(reason);
          else reject(reason);
        });
      });
    } catch (reason) {
      if (generation === this.generation) this.isPaused = true;
      this.fireError(reason);
      throw reason;
    }
  }

  private buildRequest(sound: DecodedSound): { pcm: string; sampleRate: number; channels: 1 | 2 } {
    const startFrame = Math.max(0, Math.floor((Number.isFinite(this.currentTime) ? this.currentTime : 0) * sound.sampleRate));
    const total = sound.channels[0]?.length ?? 0;
    const frames = total - startFrame;
    if (frames <= 0 || frames > MAX_AUDIO_SECONDS * sound.sampleRate) throw new Error(INVALID_AUDIO_DURATION);
    if (frames * sound.channels.length * 2 > MAX_AUDIO_BYTES) throw new Error(AUDIO_TOO_LARGE);
    const sampleRate = nativeSampleRate(sound.sampleRate, this.playbackRate);
    const pcm = base64OfBytes(encodePcmSamples(sound.channels, startFrame, this.volume));
    return { pcm, sampleRate, channels: sound.channels.length === 1 ? 1 : 2 };
  }

  private stopCurrent(): void {
    const id = this.currentId;
    this.currentId = null;
    if (id) void stopAppAudio(id).catch(() => {});
  }

  pause(): void {
    this.generation++;
    this.isPaused = true;
    const release = this.releaseWaitingPlay;
    this.releaseWaitingPlay = null;
    release?.();
    this.stopCurrent();
  }
}
