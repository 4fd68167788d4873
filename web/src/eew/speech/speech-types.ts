// A message the speech engine speaks: what the texts build and the queue holds.

// 0 catalogue and information, 1 tsunami and reactions, 2 forecast, 3 alert, 4 cancellation.
export const SpeechPriority = {
  Information: 0,
  Reaction: 1,
  Forecast: 2,
  Alert: 3,
  Cancel: 4,
} as const;

export interface SpeechIntro {
  key: string;
  text: string;
  japaneseText: string;
}

export interface SpeechMessage {
  // A newer message with the same key replaces a queued one.
  key: string;
  priority: number;
  // The event ends with this message.
  terminal?: boolean;
  // Spoken only when nothing else is speaking or queued.
  idleOnly?: boolean;
  text: string;
  japaneseText: string;
  // An opening phrase (usually the epicentre) not repeated within a few seconds.
  intro?: SpeechIntro;
  // A better Japanese intro, looked up when the message is about to be spoken.
  resolveJapaneseIntro?: () => Promise<string | null>;
}
