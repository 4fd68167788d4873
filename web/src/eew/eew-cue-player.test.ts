import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppAudio } from "./app-audio";
import { EEW_CUES, type EewCueId } from "./alert-sounds";
import { createEewCuePlayer, type SoundPreferences } from "./eew-cue-player";

// A stand-in element that records what the player did with it.
function recordingAudio(url: string, log: string[]): AppAudio {
  const cue = (Object.keys(EEW_CUES) as EewCueId[]).find((id) => EEW_CUES[id].url === url)!;
  let paused = true;
  return {
    volume: 1,
    currentTime: 5,
    playbackRate: 1,
    preservesPitch: true,
    preload: "",
    get paused() {
      return paused;
    },
    duration: 1,
    onended: null,
    onerror: null,
    onplaying: null,
    load() {},
    async play() {
      paused = false;
      log.push(`play ${cue} volume=${this.volume} at=${this.currentTime}`);
    },
    pause() {
      paused = true;
      log.push(`pause ${cue}`);
    },
    removeAttribute() {},
  };
}

describe("the EEW cue player", () => {
  let log: string[];
  let sound: SoundPreferences;
  const player = () =>
    createEewCuePlayer({
      sound: () => sound,
      createAudio: (url) => recordingAudio(url, log),
      audioSupported: () => true,
      now: () => Date.now(),
    });

  beforeEach(() => {
    vi.useFakeTimers();
    log = [];
    sound = { enabled: true, volume: 0.5 };
  });
  afterEach(() => vi.useRealTimers());

  it("readies every cue once before any warning, and plays the readied element", async () => {
    const loads: string[] = [];
    const created: string[] = [];
    const cues = createEewCuePlayer({
      sound: () => sound,
      createAudio: (url) => {
        const element = recordingAudio(url, log);
        const cue = (Object.keys(EEW_CUES) as EewCueId[]).find((id) => EEW_CUES[id].url === url)!;
        created.push(cue);
        element.load = () => loads.push(cue);
        return element;
      },
      audioSupported: () => true,
      now: () => Date.now(),
    });
    sound = { enabled: false, volume: 0.5 };
    cues.warm();
    expect(loads).toEqual(Object.keys(EEW_CUES));
    sound = { enabled: true, volume: 0.5 };
    void cues.play("eew-alert");
    await vi.advanceTimersByTimeAsync(0);
    expect(created).toEqual(Object.keys(EEW_CUES));
    expect(log).toEqual(["play eew-alert volume=0.45 at=0"]);
  });

  it("readies nothing where the page cannot play sound", () => {
    const created: string[] = [];
    createEewCuePlayer({
      sound: () => sound,
      createAudio: (url) => {
        created.push(url);
        return recordingAudio(url, log);
      },
      audioSupported: () => false,
    }).warm();
    expect(created).toEqual([]);
  });

  it("drops a new-event cue that follows a warning within 300 ms", async () => {
    const cues = player();
    void cues.play("eew-alert");
    await vi.advanceTimersByTimeAsync(100);
    void cues.play("eew-new");
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(["play eew-alert volume=0.45 at=0"]);
  });

  it("drops a waiting new-event cue when an update supersedes it, and plays the update", async () => {
    const cues = player();
    void cues.play("eew-new");
    await vi.advanceTimersByTimeAsync(200);
    void cues.play("eew-update");
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(["play eew-update volume=0.45 at=0"]);
  });

  it("plays a new-event cue after its 300 ms hold, and a later cue stops and rewinds it", async () => {
    const cues = player();
    void cues.play("eew-new");
    await vi.advanceTimersByTimeAsync(299);
    expect(log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    void cues.play("eew-cancel");
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(["play eew-new volume=0.45 at=0", "pause eew-new", "play eew-cancel volume=0.45 at=0"]);
  });

  it.each([
    ["sound off", { enabled: false, volume: 0.8 }],
    ["volume 0", { enabled: true, volume: 0 }],
  ])("plays nothing with %s", async (_name, preferences) => {
    sound = preferences;
    const cues = player();
    for (const cue of ["eew-alert", "eew-new", "eew-final"] as const) void cues.play(cue);
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual([]);
  });

  it("drops a waiting new-event cue when sound is switched off during its hold", async () => {
    const cues = player();
    void cues.play("eew-new");
    sound = { enabled: false, volume: 0.5 };
    await vi.advanceTimersByTimeAsync(400);
    expect(log).toEqual([]);
  });

  it("stopEewCues cancels a waiting cue, pauses the playing one and forgets the last warning", async () => {
    const cues = player();
    void cues.play("eew-alert");
    await vi.advanceTimersByTimeAsync(0);
    void cues.play("eew-update");
    await vi.advanceTimersByTimeAsync(0);
    cues.stop();
    // Right after a stop a new event is heard again, alert or not.
    void cues.play("eew-new");
    await vi.advanceTimersByTimeAsync(300);
    expect(log).toEqual([
      "play eew-alert volume=0.45 at=0",
      "pause eew-alert",
      "play eew-update volume=0.45 at=0",
      "pause eew-update",
      "pause eew-update",
      "play eew-new volume=0.45 at=0",
    ]);
  });
});
