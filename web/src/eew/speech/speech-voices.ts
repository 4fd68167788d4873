// Engine choices: providers, languages and the voice lists of each.

export const SPEECH_PROVIDERS = ["system", "kokoro", "scratch"] as const;
export type SpeechProvider = (typeof SPEECH_PROVIDERS)[number];
export const SPEECH_LANGUAGES = ["zh-CN", "ja-JP"] as const;
export type SpeechLanguage = (typeof SPEECH_LANGUAGES)[number];

export const DEFAULT_PROVIDER: SpeechProvider = "scratch";
export const DEFAULT_LANGUAGE: SpeechLanguage = "ja-JP";
export const DEFAULT_VOICE = "female";
export const DEFAULT_RATE = 1.2;
export const MIN_RATE = 0.5;
export const MAX_RATE = 2;

export interface SpeechVoice {
  id: string;
  name: string;
}

const SCRATCH_VOICES: Readonly<Record<string, SpeechVoice[]>> = {
  "ja-JP": [
    { id: "female", name: "Alto · SREV 推荐女声" },
    { id: "male", name: "Tenor · 男声" },
  ],
  other: [{ id: "female", name: "Alto · 中文女声" }],
};

const KOKORO_VOICES: Readonly<Record<string, string[]>> = {
  "ja-JP": ["jf_alpha", "jf_gongitsune"],
  other: ["zf_xiaoxiao", "zf_xiaobei", "zf_xiaoni", "zm_yunjian"],
};

// The voices of a provider and language; the system's from the browser's list.
export function voicesFor(
  provider: SpeechProvider,
  language: SpeechLanguage,
  systemVoices: readonly Pick<SpeechSynthesisVoice, "voiceURI" | "name" | "lang">[] = [],
): SpeechVoice[] {
  const group = language === "ja-JP" ? "ja-JP" : "other";
  if (provider === "scratch") return SCRATCH_VOICES[group]!.map((voice) => ({ ...voice }));
  if (provider === "kokoro") return KOKORO_VOICES[group]!.map((id) => ({ id, name: id }));
  const prefix = language.slice(0, 2).toLowerCase();
  return systemVoices
    .filter((voice) => voice.lang.toLowerCase().startsWith(prefix))
    .map((voice) => ({ id: voice.voiceURI, name: `${voice.name} (${voice.lang})` }));
}
