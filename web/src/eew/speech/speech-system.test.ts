import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseSystemVoice, speakSystem, type SystemSynthesis } from "./speech-system";

// A playback's failure as its simplified-Chinese text: our own errors say it as their message.
const failureOf = (done: Promise<void>) => done.then(
  () => null,
  (reason: unknown) => (reason instanceof Error ? reason.message : reason),
);

const voice = (voiceURI: string, lang: string, localService = true) =>
  ({ voiceURI, name: voiceURI, lang, localService, default: false }) as SpeechSynthesisVoice;

interface ScriptedUtterance {
  text: string;
  voice: SpeechSynthesisVoice | null;
  lang: string;
  rate: number;
  volume: number;
  onstart: (() => void) | null;
  onend: (() => void) | null;
  onerror: ((event: { error: string }) => void) | null;
}

// A speech synthesis that does what each test scripts with the utterance it was given.
function scripted(voices: SpeechSynthesisVoice[], onSpeak: (utterance: ScriptedUtterance) => void) {
  const log: string[] = [];
  const synthesis: SystemSynthesis = {
    getVoices: () => voices,
    speak: (utterance) => onSpeak(utterance as unknown as ScriptedUtterance),
    cancel: () => log.push("cancel"),
  };
  return { synthesis, log };
}

const backend = (synthesis: SystemSynthesis | null) => ({
  synthesis: () => synthesis,
  createUtterance: (text: string) =>
    ({ text, voice: null, lang: "", rate: 1, volume: 1, onstart: null, onend: null, onerror: null }) as unknown as SpeechSynthesisUtterance,
  now: () => Date.now(),
});

const request = (patch: Partial<{ voiceURI: string; language: string }> = {}) => ({
  language: "ja-JP",
  voiceURI: "",
  text: "緊急地震速報。",
  rate: 1.2,
  volume: 0.5,
  ...patch,
});

describe("the system engine", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("chooses the saved voice, else a local voice of the language, else one of its code", () => {
    const voices = [voice("en", "en-US"), voice("remote-ja", "ja-JP", false), voice("local-ja", "ja_JP"), voice("ja-any", "ja")];
    expect(chooseSystemVoice(voices, "ja-JP", "remote-ja")?.voiceURI).toBe("remote-ja");
    expect(chooseSystemVoice(voices, "ja-JP", "")?.voiceURI).toBe("local-ja");
    expect(chooseSystemVoice([voice("en", "en-US"), voice("ja-any", "ja")], "ja-JP", "")?.voiceURI).toBe("ja-any");
    expect(chooseSystemVoice(voices, "ja-JP", "gone")).toBeNull();
  });

  it("speaks at the rate and volume and reports the first sound", async () => {
    let spoken: ScriptedUtterance | null = null;
    const { synthesis } = scripted([voice("ja", "ja-JP")], (utterance) => {
      spoken = utterance;
      setTimeout(() => utterance.onstart?.(), 10);
      setTimeout(() => utterance.onend?.(), 500);
    });
    const first = vi.fn();
    const playback = speakSystem(backend(synthesis), request(), { onFirstSound: first });
    await vi.advanceTimersByTimeAsync(500);
    await expect(playback.done).resolves.toBeUndefined();
    expect([spoken!.rate, spoken!.volume, spoken!.voice?.voiceURI, first.mock.calls.length]).toEqual([1.2, 0.5, "ja", 1]);
  });

  it.each([
    ["no synthesis", null, request(), "当前运行环境不支持语音合成。"],
    ["no Japanese voice", [voice("en", "en-US")], request(), "未找到日语语音。请安装对应系统语音或选择云端引擎。"],
    ["no Chinese voice", [voice("en", "en-US")], request({ language: "zh-CN" }), "未找到中文语音。请安装对应系统语音或选择云端引擎。"],
    ["the chosen voice is gone", [voice("ja", "ja-JP")], request({ voiceURI: "old" }), "所选语音不可用，请重新选择。"],
  ])("%s", async (_name, voices, given, text) => {
    const synthesis = voices === null ? null : scripted(voices, () => {}).synthesis;
    expect(await failureOf(speakSystem(backend(synthesis), given, { onFirstSound: () => {} }).done)).toBe(text);
  });

  it.each([
    ["not-allowed", "语音播放被拦截，请在主窗口打开开发者设置后点击试听。"],
    ["synthesis-failed", "语音播放失败（synthesis-failed），请更换语音后重试。"],
  ])("an utterance error %s", async (error, text) => {
    const { synthesis, log } = scripted([voice("ja", "ja-JP")], (utterance) => setTimeout(() => utterance.onerror?.({ error }), 5));
    const playback = speakSystem(backend(synthesis), request(), { onFirstSound: () => {} });
    await vi.advanceTimersByTimeAsync(5);
    expect(await failureOf(playback.done)).toBe(text);
    expect(log).toEqual(["cancel"]);
  });

  it("no end within 45 s is a time-out; a throwing start is a start failure", async () => {
    const silent = scripted([voice("ja", "ja-JP")], () => {});
    const playback = speakSystem(backend(silent.synthesis), request(), { onFirstSound: () => {} });
    await vi.advanceTimersByTimeAsync(45_000);
    expect(await failureOf(playback.done)).toBe("语音播放超时，请检查系统语音或更换语音后重试。");
    const throwing = scripted([voice("ja", "ja-JP")], () => {
      throw new Error("engine gone");
    });
    expect(await failureOf(speakSystem(backend(throwing.synthesis), request(), { onFirstSound: () => {} }).done)).toBe(
      "语音合成启动失败，请更换语音后重试。",
    );
  });
});
