// The lens's looping rain sound. Browsers block audio until a gesture, so the
// loop really starts (context resumed, sample fetched and decoded once, loop
// started) on the first press anywhere, a key, or the sound button. A failed
// fetch or decode leaves the sound waiting for the next gesture.

import { pageFetch } from "@/platform/bounded-fetch";

const RAIN_LOOP_URL = "/audio/rain-loop.wav";

type AudioContextClass = typeof AudioContext;

export class RainSound {
  private context: AudioContext | null = null;
  private gainNode: GainNode | null = null;
  private buffer: AudioBuffer | null = null;
  private source: AudioBufferSourceNode | null = null;
  private gainValue = 0;
  private generation = 0;
  enabled: boolean;

  constructor(
    enabled: boolean,
    private readonly onChange: (enabled: boolean) => void,
    private readonly contextClass: AudioContextClass | undefined = globalThis.AudioContext,
    private readonly fetchSample: (url: string) => Promise<ArrayBuffer> = defaultFetch,
  ) {
    this.enabled = enabled && contextClass !== undefined;
  }

  get gain(): number {
    return this.gainValue;
  }

  get playing(): boolean {
    return this.source !== null;
  }

  setGain(gain: number): void {
    this.gainValue = gain;
    if (this.gainNode && this.context) this.gainNode.gain.setValueAtTime(this.enabled ? gain : 0, this.context.currentTime);
  }

  // A pointer or key press anywhere: starts the loop when sound is on.
  gesture(): void {
    if (this.enabled && !this.source) void this.start();
  }

  toggle(): void {
    this.generation += 1;
    if (this.enabled) {
      this.enabled = false;
      this.gainNode?.gain.setValueAtTime(0, this.context?.currentTime ?? 0);
      void this.context?.suspend().catch(() => undefined);
      this.onChange(false);
      return;
    }
    if (!this.contextClass) {
      this.onChange(false);
      return;
    }
    this.enabled = true;
    this.onChange(true);
    void this.start();
  }

  // Page hidden: suspend; shown again: resume when sound is on.
  visibility(visible: boolean): void {
    if (!this.context) return;
    if (visible && this.enabled) void this.context.resume().catch(() => undefined);
    else if (!visible) void this.context.suspend().catch(() => undefined);
  }

  stop(): void {
    this.generation += 1;
    try {
      this.source?.stop();
    } catch {
      // never started
    }
    this.source?.disconnect();
    this.source = null;
  }

  private async start(): Promise<void> {
    const generation = ++this.generation;
    try {
      if (!this.context) {
        this.context = new this.contextClass!();
        this.gainNode = this.context.createGain();
        this.gainNode.connect(this.context.destination);
      }
      await this.context.resume();
      if (!this.buffer) {
        const bytes = await this.fetchSample(RAIN_LOOP_URL);
        const buffer = await this.context.decodeAudioData(bytes);
        this.buffer = buffer;
      }
      if (generation !== this.generation || !this.enabled || this.source) return;
      const source = this.context.createBufferSource();
      source.buffer = this.buffer;
      source.loop = true;
      source.connect(this.gainNode!);
      this.gainNode!.gain.setValueAtTime(this.gainValue, this.context.currentTime);
      source.start();
      this.source = source;
    } catch (error) {
      // Waits for the next gesture.
      console.warn(error instanceof Error ? error.message : String(error));
    }
  }
}

async function defaultFetch(url: string): Promise<ArrayBuffer> {
  const response = await pageFetch(url);
  if (!response.ok) throw new Error(`Rain audio request failed: ${response.status}`);
  return response.arrayBuffer();
}
