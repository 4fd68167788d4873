// The sound files of the alerting side: the named EEW and information cues and
// the station-reaction sounds with their priorities. The files are generated
// by tools/sounds and bundled as assets.

import eewNewUrl from "../../sounds/EEW预报.ogg?url";
import eewAlertUrl from "../../sounds/EEW警报.mp3?url";
import eewUpdateUrl from "../../sounds/更新报.wav?url";
import eewFinalUrl from "../../sounds/最终报.wav?url";
import eewCancelUrl from "../../sounds/取消报.wav?url";
import hypNewUrl from "../../sounds/sumning_1.wav?url";
import catalogueUpdateUrl from "../../sounds/地震情报.mp3?url";
import shindo0Url from "../../sounds/Shindo0.wav?url";
import shindo1Url from "../../sounds/Shindo1.wav?url";
import shindo2Url from "../../sounds/Shindo2.wav?url";
import pga1Url from "../../sounds/PGA1.wav?url";
import pga2Url from "../../sounds/PGA2.wav?url";
import z1Url from "../../sounds/Z1.wav?url";
import z2Url from "../../sounds/Z2.wav?url";
import z3Url from "../../sounds/Z3.wav?url";
import z4Url from "../../sounds/Z4.wav?url";
import z5Url from "../../sounds/Z5.wav?url";
import z6Url from "../../sounds/Z6.wav?url";

export type EewCueId =
  | "eew-new"
  | "eew-alert"
  | "eew-update"
  | "eew-final"
  | "eew-cancel"
  | "hyp-new"
  | "catalogue-update";

export interface SoundEntry {
  file: string;
  url: string;
  // The label in the settings' sound check.
  label: string;
}

export const EEW_CUES: Readonly<Record<EewCueId, SoundEntry>> = {
  "eew-new": { file: "EEW预报.ogg", url: eewNewUrl, label: "EEW 预报" },
  "eew-alert": { file: "EEW警报.mp3", url: eewAlertUrl, label: "EEW 警报" },
  "eew-update": { file: "更新报.wav", url: eewUpdateUrl, label: "更新报" },
  "eew-final": { file: "最终报.wav", url: eewFinalUrl, label: "最终报" },
  "eew-cancel": { file: "取消报.wav", url: eewCancelUrl, label: "取消报" },
  "hyp-new": { file: "sumning_1.wav", url: hypNewUrl, label: "HYP 初报" },
  "catalogue-update": { file: "地震情报.mp3", url: catalogueUpdateUrl, label: "地震情报" },
};

export const EEW_CUE_IDS = Object.keys(EEW_CUES) as EewCueId[];

export function isEewCueId(value: unknown): value is EewCueId {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(EEW_CUES, value);
}

export type PulseSoundId = "z1" | "z2" | "z3" | "z4" | "z5" | "z6";
export type StationReactionSoundId = "shindo0" | "pga1" | "shindo1" | "pga2" | "shindo2" | PulseSoundId;

export interface StationReactionSound extends SoundEntry {
  priority: number;
}

const pulse = (level: number, url: string): StationReactionSound => ({
  file: `Z${level}.wav`,
  url,
  priority: 2 * level + 1,
  label: `台站上升 Z${level}`,
});

// The station-reaction sounds (band -> file, priority). A sound does not
// start over a playing sound of equal or higher priority.
export const STATION_REACTION_SOUNDS: Readonly<Record<StationReactionSoundId, StationReactionSound>> = {
  shindo0: { file: "Shindo0.wav", url: shindo0Url, priority: 0, label: "微弱震动" },
  pga1: { file: "PGA1.wav", url: pga1Url, priority: 4, label: "PGA 一级" },
  shindo1: { file: "Shindo1.wav", url: shindo1Url, priority: 4, label: "震动检测" },
  pga2: { file: "PGA2.wav", url: pga2Url, priority: 10, label: "PGA 二级" },
  shindo2: { file: "Shindo2.wav", url: shindo2Url, priority: 10, label: "强震动检测" },
  z1: pulse(1, z1Url),
  z2: pulse(2, z2Url),
  z3: pulse(3, z3Url),
  z4: pulse(4, z4Url),
  z5: pulse(5, z5Url),
  z6: pulse(6, z6Url),
};

// The pulse sound of level n (1–6), or null.
export function pulseSoundId(level: number): PulseSoundId | null {
  return Number.isInteger(level) && level >= 1 && level <= 6 ? (`z${level}` as PulseSoundId) : null;
}

// Station-reaction sounds play at this share of the volume.
export const STATION_REACTION_VOLUME_FACTOR = 0.82;
// EEW cues play at this share of the volume.
export const EEW_CUE_VOLUME_FACTOR = 0.9;
