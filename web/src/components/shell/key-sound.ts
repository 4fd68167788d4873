// The short tick played on clicks of buttons, links and switches.
//
// The tick: a sine falling exponentially from 880 Hz to 580 Hz within 35 ms;
// the gain rises linearly to 0.12 × volume in 3 ms, falls exponentially to
// 0.0001 at 45 ms, and the tone stops at 50 ms. Ticks are at least 45 ms apart.
// On the desktop the page's sound goes through the back end, so the tick is
// computed once as samples (48 kHz, one channel, gain 0.12) and played at the
// volume of the moment; in Web Preview it is synthesised on a shared audio context.

import { createChannel, isDesktopApp } from "@/platform/bridge";
import type { AppAudioEvent } from "@/platform/contracts";
import { playAppAudio, stopAppAudio } from "@/platform/native";

const KEY_SOUND_MIN_INTERVAL_MS = 45;
export const KEY_SOUND_SAMPLE_RATE = 48_000;
export const KEY_SOUND_FRAMES = 2_400;
const START_HZ = 880;
const END_HZ = 580;
const SWEEP_S = 0.035;
const ATTACK_S = 0.003;
const DECAY_END_S = 0.045;
const STOP_S = 0.05;
const PEAK_GAIN = 0.12;
const FLOOR_GAIN = 0.0001;

const CLICKABLE =
  'button, a[href], input[type="checkbox"], input[type="radio"], [role="button"], [role="switch"], [role="tab"], [role="option"]';

// The element a click sounds for, or null: disabled controls and those marked
// aria-disabled give none.
export function keySoundTarget(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  const control = target.closest(CLICKABLE);
  if (!control) return null;
  if (control.matches(":disabled")) return null;
  if (control.closest('[aria-disabled="true"]')) return null;
  return control;
}

function frequencyAt(t: number): number {
  return t >= SWEEP_S ? END_HZ : START_HZ * (END_HZ / START_HZ) ** (t / SWEEP_S);
}

function gainAt(t: number, peak: number): number {
  if (t < ATTACK_S) return (peak * t) / ATTACK_S;
  if (t < DECAY_END_S) return peak * (FLOOR_GAIN / peak) ** ((t - ATTACK_S) / (DECAY_END_S - ATTACK_S));
  return t < STOP_S ? FLOOR_GAIN : 0;
}

// The tick at full volume as samples.
export function renderKeyTick(): Float32Array {
  const samples = new Float32Array(KEY_SOUND_FRAMES);
  let phase = 0;
  for (let frame = 0; frame < KEY_SOUND_FRAMES; frame++) {
    const t = frame / KEY_SOUND_SAMPLE_RATE;
    samples[frame] = Math.sin(phase) * gainAt(t, PEAK_GAIN);
    phase += (2 * Math.PI * frequencyAt(t)) / KEY_SOUND_SAMPLE_RATE;
  }
  return samples;
}

// Signed 16-bit little-endian samples at `volume`, Base64.
export function encodePcm16(samples: Float32Array, volume: number): string {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) {
    const value = Math.max(-1, Math.min(1, samples[i]! * volume));
    view.setInt16(i * 2, Math.round(value * 0x7fff), true);
  }
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

interface KeySoundSettings {
  // Whether key sounds are on and the application sound with them; the volume 0..1.
  enabled(): boolean;
  volume(): number;
}

interface KeySound {
  remove(): void;
}

// Listens for clicks on `root` until removed.
export function installKeySound(settings: KeySoundSettings, root: Document = document): KeySound {
  let lastTick = -Infinity;
  let rendered: Float32Array | null = null;
  let pendingId: string | null = null;
  let context: AudioContext | null = null;

  const playOnDesktop = (volume: number) => {
    rendered ??= renderKeyTick();
    const id = crypto.randomUUID();
    pendingId = id;
    const events = createChannel<AppAudioEvent>((event) => {
      if (event === "ended" && pendingId === id) pendingId = null;
    });
    playAppAudio(id, encodePcm16(rendered, volume), KEY_SOUND_SAMPLE_RATE, 1, events).catch(() => {
      if (pendingId === id) pendingId = null;
    });
  };

  const playInBrowser = (volume: number) => {
    if (typeof AudioContext === "undefined") return;
    context ??= new AudioContext();
    if (context.state === "suspended") void context.resume().catch(() => {});
    const start = context.currentTime;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    const peak = PEAK_GAIN * volume;
    oscillator.type = "sine";
    oscillator.frequency.setValueAtTime(START_HZ, start);
    oscillator.frequency.exponentialRampToValueAtTime(END_HZ, start + SWEEP_S);
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(peak, start + ATTACK_S);
    gain.gain.exponentialRampToValueAtTime(FLOOR_GAIN, start + DECAY_END_S);
    oscillator.connect(gain).connect(context.destination);
    oscillator.start(start);
    oscillator.stop(start + STOP_S);
  };

  const onClick = (event: MouseEvent) => {
    if (event.button !== 0 || !keySoundTarget(event.target)) return;
    if (!settings.enabled()) return;
    const volume = settings.volume();
    if (!(volume > 0)) return;
    const now = performance.now();
    if (now - lastTick < KEY_SOUND_MIN_INTERVAL_MS) return;
    lastTick = now;
    try {
      if (isDesktopApp()) playOnDesktop(volume);
      else playInBrowser(volume);
    } catch (reason) {
      console.warn("Key sound not played", reason);
    }
  };

  root.addEventListener("click", onClick, true);
  return {
    remove() {
      root.removeEventListener("click", onClick, true);
      if (pendingId) void stopAppAudio(pendingId).catch(() => {});
      pendingId = null;
      void context?.close().catch(() => {});
      context = null;
    },
  };
}
