import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppAudio } from "../app-audio";
import { installFakeBackend, removeFakeBackend, type FakeBackend } from "@/platform/testing/fake-backend";
import { browserSpeechEnvironment } from "./speech";
import { CLOUD_AUDIO_TOO_LARGE, CLOUD_FIRST_SOUND_TIMEOUT, CLOUD_TOTAL_TIMEOUT } from "./speech-cloud";
import { createSpeechEngine, type SpeechEngine } from "./speech-engine";
import { INVALID_SETTINGS, ONLY_SCRATCH_JAPANESE } from "./speech-engine-state";
import type { SpeechMessage } from "./speech-types";

// A stand-in audio element: plays when the test says so.
interface FakeAudio extends AppAudio {
  bytes: Uint8Array;
  released: boolean;
  sound(): void;
  finish(): void;
}

function fakeAudio(bytes: Uint8Array): FakeAudio {
  let paused = true;
  const audio: FakeAudio = {
    bytes,
    released: false,
    volume: 1,
    currentTime: 0,
    playbackRate: 1,
    preservesPitch: true,
    preload: "auto",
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
    },
    pause() {
      paused = true;
    },
    removeAttribute() {
      audio.released = true;
    },
    sound() {
      audio.onplaying?.(new Event("playing"));
    },
    finish() {
      paused = true;
      audio.onended?.(new Event("ended"));
    },
  };
  return audio;
}

const message = (key: string, priority: number, patch: Partial<SpeechMessage> = {}): SpeechMessage => ({
  key,
  priority,
  text: `中文 ${key}`,
  japaneseText: `日本語 ${key}`,
  ...patch,
});

interface SynthesisCall {
  request: { id: string; text: string; provider: string; language: string; voice: string; rate: number };
  onEvent: string;
}

describe("the speech engine", () => {
  let fake: FakeBackend;
  let audios: FakeAudio[];
  let sound: { enabled: boolean; volume: number };
  let saved: { enabled: boolean; rate: number }[];
  let engine: SpeechEngine;

  const syntheses = () => fake.callsOf("synthesize_cloud_tts") as SynthesisCall[];
  const spokenTexts = () => syntheses().map((call) => call.request.text);
  const cancelled = () => (fake.callsOf("cancel_cloud_tts") as { id: string }[]).map((call) => call.id);
  const channelOf = (call: SynthesisCall) => Number(call.onEvent.split(":")[1]);
  const settle = () => vi.advanceTimersByTimeAsync(0);

  // Streams one chunk for the latest synthesis, lets it sound and end.
  async function speakLatestThrough() {
    const call = syntheses().at(-1)!;
    fake.post(channelOf(call), { type: "audio", audio: btoa("chunk"), mime: "audio/mpeg" });
    fake.post(channelOf(call), { type: "done" });
    await settle();
    audios.at(-1)!.sound();
    audios.at(-1)!.finish();
    await settle();
  }

  beforeEach(async () => {
    vi.useFakeTimers();
    fake = installFakeBackend({ commands: { synthesize_cloud_tts: { value: null }, cancel_cloud_tts: { value: null } } });
    audios = [];
    saved = [];
    sound = { enabled: true, volume: 0.8 };
    engine = createSpeechEngine({
      ...browserSpeechEnvironment(),
      createAudio: (bytes) => {
        const audio = fakeAudio(bytes);
        audios.push(audio);
        return audio;
      },
      sound: () => sound,
      now: () => Date.now(),
      saveSettings: async (settings) => {
        saved.push(settings);
      },
    });
    engine.applyLoaded({ enabled: true, rate: 1.2 });
  });

  afterEach(() => {
    engine.dispose();
    removeFakeBackend();
    vi.useRealTimers();
  });

  it("speaks Japanese through the cloud: chunks in order, at the rate without pitch preservation", async () => {
    engine.speak(message("a", 2), true);
    await settle();
    const call = syntheses()[0]!;
    expect(call.request).toMatchObject({ provider: "scratch", language: "ja-JP", voice: "female", text: "日本語 a", rate: 1.2 });
    expect(engine.state.status).toBe("queued");
    fake.post(channelOf(call), { type: "audio", audio: btoa("one"), mime: "audio/mpeg" });
    fake.post(channelOf(call), { type: "audio", audio: btoa("two"), mime: "audio/mpeg" });
    fake.post(channelOf(call), { type: "done" });
    await settle();
    expect(audios).toHaveLength(1);
    expect([audios[0]!.playbackRate, audios[0]!.preservesPitch, audios[0]!.volume]).toEqual([1.2, false, 0.8]);
    audios[0]!.sound();
    expect(engine.state.status).toBe("speaking");
    audios[0]!.finish();
    await settle();
    expect(audios.map((audio) => new TextDecoder().decode(audio.bytes))).toEqual(["one", "two"]);
    audios[1]!.sound();
    audios[1]!.finish();
    await settle();
    expect(engine.state.status).toBe("ready");
    expect(cancelled()).toEqual([]);
  });

  it("seven messages queued while speaking leave the six of highest priority", async () => {
    engine.speak(message("current", 4), true);
    await settle();
    [0, 1, 3, 0, 2, 1, 0].forEach((priority, index) => engine.speak(message(`m${index}`, priority)));
    for (let spoken = 1; spoken <= 7; spoken++) {
      await speakLatestThrough();
      await vi.advanceTimersByTimeAsync(800);
    }
    // Highest first, arrival order within a priority; the last priority-0 message fell off.
    expect(spokenTexts()).toEqual(["日本語 current", "日本語 m2", "日本語 m4", "日本語 m1", "日本語 m5", "日本語 m0", "日本語 m3"]);
  });

  it("keeps the six highest when the seventh is lowest", async () => {
    engine.speak(message("current", 4), true);
    await settle();
    [3, 3, 2, 2, 1, 1, 0].forEach((priority, index) => engine.speak(message(`m${index}`, priority)));
    for (let spoken = 1; spoken <= 7; spoken++) {
      await speakLatestThrough();
      await vi.advanceTimersByTimeAsync(800);
    }
    expect(spokenTexts()).toEqual(["日本語 current", "日本語 m0", "日本語 m1", "日本語 m2", "日本語 m3", "日本語 m4", "日本語 m5"]);
  });

  it("a cancellation interrupts its event's forecast at once", async () => {
    engine.speak(message("eew:jma:1", 2), true);
    await settle();
    const forecast = syntheses()[0]!;
    fake.post(channelOf(forecast), { type: "audio", audio: btoa("forecast"), mime: "audio/mpeg" });
    await settle();
    audios[0]!.sound();
    engine.speak(message("eew:jma:1", 4, { terminal: true, japaneseText: "キャンセル" }));
    expect(audios[0]!.paused).toBe(true);
    expect(audios[0]!.released).toBe(true);
    await settle();
    expect(cancelled()).toEqual([forecast.request.id]);
    await vi.advanceTimersByTimeAsync(800);
    expect(spokenTexts()).toEqual(["日本語 eew:jma:1", "キャンセル"]);
  });

  it("a second warning of one epicentre within 4 s omits the intro", async () => {
    const intro = { key: "eew:jma:1:宮城県沖:occurred", text: "宮城県沖发生地震。", japaneseText: "みやぎ県おきで地震。" };
    const warning = (revision: number) =>
      message("eew:jma:1", 2, { intro, japaneseText: `みやぎ県おきで地震。推定最大震度${revision}。` });
    engine.speak(warning(3), true);
    await settle();
    await speakLatestThrough();
    await vi.advanceTimersByTimeAsync(1_000);
    engine.speak(warning(4));
    await vi.advanceTimersByTimeAsync(800);
    await speakLatestThrough();
    await vi.advanceTimersByTimeAsync(4_500);
    engine.speak(warning(5), true);
    await settle();
    expect(spokenTexts()).toEqual(["みやぎ県おきで地震。推定最大震度3。", "推定最大震度4。", "みやぎ県おきで地震。推定最大震度5。"]);
  });

  it("waits at most 1.5 s for a better intro", async () => {
    const intro = { key: "k:place", text: "某地检测到地震。", japaneseText: "震源付近で地震を検知。" };
    engine.speak(message("self:1", 2, { intro, japaneseText: "震源付近で地震を検知。", resolveJapaneseIntro: () => new Promise(() => {}) }), true);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(spokenTexts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(spokenTexts()).toEqual(["震源付近で地震を検知。"]);
    await speakLatestThrough();
    engine.speak(message("self:2", 2, { intro, japaneseText: "震源付近で地震を検知。", resolveJapaneseIntro: async () => "いわて県おきで地震を検知。" }), true);
    await settle();
    expect(spokenTexts()[1]).toBe("いわて県おきで地震を検知。");
  });

  it("a reaction (idle only) is dropped while a warning is queued", async () => {
    engine.speak(message("eew:1", 3));
    engine.speak(message("reaction:1", 1, { idleOnly: true }));
    await vi.advanceTimersByTimeAsync(800);
    await speakLatestThrough();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(spokenTexts()).toEqual(["日本語 eew:1"]);
  });

  it("volume 0 while speaking stops the speech and cancels the synthesis", async () => {
    engine.speak(message("eew:1", 3), true);
    await settle();
    const call = syntheses()[0]!;
    fake.post(channelOf(call), { type: "audio", audio: btoa("x"), mime: "audio/mpeg" });
    await settle();
    audios[0]!.sound();
    sound.volume = 0;
    engine.soundChanged();
    expect(audios[0]!.paused).toBe(true);
    await settle();
    expect(cancelled()).toEqual([call.request.id]);
    expect(engine.state.status).toBe("ready");
    engine.speak(message("eew:2", 3), true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(syntheses()).toHaveLength(1);
  });

  // Two one-second chunks at rate 1.2, the first sounding: its length at the
  // rate is 833 ms, plus the 3 s grace.
  async function firstOfTwoSounding() {
    engine.speak(message("eew:1", 3), true);
    await settle();
    const call = syntheses()[0]!;
    fake.post(channelOf(call), { type: "audio", audio: btoa("one"), mime: "audio/wav" });
    fake.post(channelOf(call), { type: "audio", audio: btoa("two"), mime: "audio/wav" });
    fake.post(channelOf(call), { type: "done" });
    await settle();
    audios[0]!.sound();
    expect(engine.state.status).toBe("speaking");
  }

  // Where the first chunk's element stands when it should have ended.
  it.each([
    { case: "reached its end but never said so", position: 1, overAtMs: 3_834 },
    { case: "never moved", position: 0, overAtMs: 3_834 },
    // Still moving 0.4 s in: another 0.6 s at the rate plus the grace, then it has not moved since.
    { case: "moved, then stopped", position: 0.4, overAtMs: 3_834 + 3_500 },
  ])("a sounding chunk that $case is taken as over and the next one plays", async ({ position, overAtMs }) => {
    await firstOfTwoSounding();
    const first = audios[0]!;
    first.currentTime = position;
    await vi.advanceTimersByTimeAsync(overAtMs - 100);
    expect([audios.length, first.released, engine.state.status]).toEqual([1, false, "speaking"]);
    await vi.advanceTimersByTimeAsync(200);
    expect(first.released).toBe(true);
    expect(audios.map((audio) => new TextDecoder().decode(audio.bytes))).toEqual(["one", "two"]);
    audios[1]!.sound();
    audios[1]!.finish();
    await settle();
    expect([engine.state.status, engine.state.error]).toEqual(["ready", null]);
    expect(cancelled()).toEqual([]);
  });

  it("a chunk of unknown length is left to the total time bound", async () => {
    engine.speak(message("eew:1", 3), true);
    await settle();
    const call = syntheses()[0]!;
    fake.post(channelOf(call), { type: "audio", audio: btoa("one"), mime: "audio/wav" });
    fake.post(channelOf(call), { type: "done" });
    await settle();
    (audios[0] as { duration: number }).duration = Number.NaN;
    audios[0]!.sound();
    await vi.advanceTimersByTimeAsync(89_000);
    expect([engine.state.status, audios[0]!.released]).toEqual(["speaking", false]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect([engine.state.status, engine.state.error]).toEqual(["error", CLOUD_TOTAL_TIMEOUT]);
  });

  it("a chunk that ends as usual leaves nothing armed behind it", async () => {
    await firstOfTwoSounding();
    audios[0]!.finish();
    await settle();
    audios[1]!.sound();
    await vi.advanceTimersByTimeAsync(3_800);
    expect([audios.length, audios[1]!.released, engine.state.status]).toEqual([2, false, "speaking"]);
    audios[1]!.finish();
    await settle();
    expect([engine.state.status, engine.state.error]).toEqual(["ready", null]);
  });

  it("a chunk while 32 wait fails with the size text and cancels", async () => {
    engine.speak(message("big", 2), true);
    await settle();
    const call = syntheses()[0]!;
    // One plays, 32 wait.
    for (let chunk = 0; chunk < 33; chunk++) fake.post(channelOf(call), { type: "audio", audio: btoa(`c${chunk}`), mime: "audio/mpeg" });
    await settle();
    expect(engine.state.status).toBe("queued");
    fake.post(channelOf(call), { type: "audio", audio: btoa("one too many"), mime: "audio/mpeg" });
    await settle();
    expect([engine.state.status, engine.state.error]).toEqual(["error", CLOUD_AUDIO_TOO_LARGE]);
    expect(cancelled()).toEqual([call.request.id]);
  });

  it("no first sound within 20 s is an error", async () => {
    engine.speak(message("slow", 2), true);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(engine.state.error).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(engine.state.error).toBe(CLOUD_FIRST_SOUND_TIMEOUT);
    await settle();
    expect(cancelled()).toHaveLength(1);
  });

  it("a back-end failure shows its text", async () => {
    fake.answer("synthesize_cloud_tts", { error: "云端语音免费额度或请求频率已达上限，请稍后重试。" });
    engine.speak(message("quota", 2), true);
    await settle();
    expect(engine.state.error).toBe("云端语音免费额度或请求频率已达上限，请稍后重试。");
  });

  it("entries expire after 20 s", async () => {
    engine.speak(message("long", 2), true);
    await settle();
    engine.speak(message("stale", 1));
    const call = syntheses()[0]!;
    fake.post(channelOf(call), { type: "audio", audio: btoa("x"), mime: "audio/mpeg" });
    await settle();
    audios[0]!.sound();
    await vi.advanceTimersByTimeAsync(20_001);
    fake.post(channelOf(call), { type: "done" });
    audios[0]!.finish();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(spokenTexts()).toEqual(["日本語 long"]);
  });
});

describe("the speech settings actions", () => {
  let saves: { enabled: boolean; rate: number }[];
  let engine: SpeechEngine;
  let release: (() => void)[];

  beforeEach(() => {
    installFakeBackend({ commands: { synthesize_cloud_tts: { value: null }, cancel_cloud_tts: { value: null } } });
    saves = [];
    release = [];
    engine = createSpeechEngine({
      ...browserSpeechEnvironment(),
      sound: () => ({ enabled: true, volume: 1 }),
      saveSettings: (settings) =>
        new Promise<void>((resolve) => {
          saves.push(settings);
          release.push(resolve);
        }),
    });
    engine.applyLoaded({ enabled: false, rate: 1.2 });
  });

  afterEach(() => removeFakeBackend());

  it.each([
    [{ provider: "system" }, ONLY_SCRATCH_JAPANESE],
    [{ language: "zh-CN" }, ONLY_SCRATCH_JAPANESE],
    [{ rate: 2.5 }, INVALID_SETTINGS],
    [{ rate: Number.NaN }, INVALID_SETTINGS],
    [{ enabled: "yes" }, INVALID_SETTINGS],
    [{ provider: "espeak" }, INVALID_SETTINGS],
    [{ voiceURI: "jf_alpha" }, "所选语音不可用。"],
    ["on", INVALID_SETTINGS],
  ])("%j is refused", async (value, text) => {
    await expect(engine.handleSpeechRequest("tts-settings", value)).rejects.toThrow(text);
    expect(saves).toEqual([]);
  });

  it("saves in order; only the newest applies", async () => {
    const first = engine.handleSpeechRequest("tts-settings", { enabled: true });
    const second = engine.handleSpeechRequest("tts-settings", { rate: 1.5 });
    await Promise.resolve();
    await Promise.resolve();
    expect(saves).toEqual([{ enabled: true, rate: 1.2 }]);
    release[0]!();
    await first;
    // The older save finished first but a newer one was asked for: the state waits for it.
    expect(engine.state.enabled).toBe(false);
    await vi.waitFor(() => expect(saves).toHaveLength(2));
    // The newer save builds on the older one.
    expect(saves[1]).toEqual({ enabled: true, rate: 1.5 });
    release[1]!();
    await second;
    expect([engine.state.enabled, engine.state.rate]).toEqual([true, 1.5]);
  });

  it("previews need speech on and a known sample", async () => {
    await expect(engine.handleSpeechRequest("tts-preview", "warning")).rejects.toThrow("请先开启 TTS 测试。");
    const saving = engine.handleSpeechRequest("tts-settings", { enabled: true });
    await vi.waitFor(() => expect(release).toHaveLength(1));
    release[0]!();
    await saving;
    await expect(engine.handleSpeechRequest("tts-preview", "nope")).rejects.toThrow("无效的 TTS 试听。");
    await expect(engine.handleSpeechRequest("tts-nope", null)).rejects.toThrow("不支持的设置操作。");
  });
});
