// An audio element for the read-out tests: it plays at once and ends when told.

import type { AppAudio } from "../../../eew/app-audio";

export class FakeAudio implements AppAudio {
  volume = 1;
  currentTime = 0;
  playbackRate = 1;
  preservesPitch = true;
  preload = "";
  paused = true;
  duration = 1;
  onended: ((event: Event) => void) | null = null;
  onerror: ((event: Event | string) => void) | null = null;
  onplaying: ((event: Event) => void) | null = null;
  constructor(
    readonly url: string,
    readonly bytes?: Uint8Array,
  ) {}
  load() {}
  async play() {
    this.paused = false;
  }
  pause() {
    this.paused = true;
  }
  removeAttribute() {}
  end() {
    this.onended?.(new Event("ended"));
  }
}
