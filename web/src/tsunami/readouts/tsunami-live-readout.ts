// The live tsunami read-out: a change of the tsunami bulletin in force (as the
// tsunami monitor reports it) plays the "added" or "update" sound, then speaks
// the grouped changes. The first state only primes it; a DMDATA bulletin is
// left to the DMDATA read-out.

import type { TsunamiArea, TsunamiBulletin, TsunamiGrade } from "@/dmdata/tsunami-telegrams";
import { TSUNAMI_GRADE_RANK } from "@/dmdata/tsunami-telegrams";
import type { BulletinSource } from "@/tsunami/tsunami-types";
import type { AppAudio } from "../../eew/app-audio";
import type { SpeechMessage } from "../../eew/speech/speech-types";
import { BoundedSet, bulletinSignature } from "./dmdata-readout";

const LIVE_TSUNAMI_KEY = "tsunami:live";
const LIVE_RECENT_MS = 15_000;
export const LIVE_SOUND_TIMEOUT_MS = 3_600;
const LIVE_VOLUME_FACTOR = 0.9;
const MAX_BULLETINS = 256;
const MAX_NAME = 80;

export type TsunamiChangeKind = "added" | "upgraded" | "downgraded" | "updated" | "cleared";

export interface TsunamiChange {
  name: string;
  kind: TsunamiChangeKind;
  previousGrade: TsunamiGrade | null;
  area: TsunamiArea | null;
}

// The monitor's bulletin: a DMDATA bulletin's fields, from any of its feeds.
export type LiveBulletin = Omit<TsunamiBulletin, "source"> & { source: BulletinSource };

export interface TsunamiMonitorState {
  notification: { bulletin: LiveBulletin; changes: TsunamiChange[]; receivedAt: string } | null;
}

export type LiveTsunamiSound = "added" | "update";

interface LiveReadoutDeps {
  sound(): { enabled: boolean; volume: number };
  soundUrl(sound: LiveTsunamiSound): string | null;
  createAudio(url: string): AppAudio;
  speak(message: SpeechMessage): void;
  cancelSpeech(key: string): void;
  now(): number;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

const GRADE_WORDS: Readonly<Record<TsunamiGrade | "Unknown", [string, string]>> = {
  MajorWarning: ["大海啸警报", "大津波警報"],
  Warning: ["海啸警报", "津波警報"],
  Watch: ["海啸注意报", "津波注意報"],
  Forecast: ["海啸预报", "津波予報"],
  Unknown: ["海啸情报", "津波情報"],
};

function cleanName(name: string): string {
  const text = name.replace(/[<>\r\n]/g, "").trim();
  const characters = Array.from(text);
  return characters.length > MAX_NAME ? characters.slice(0, MAX_NAME).join("") : text;
}

export function liveTsunamiMessage(notification: NonNullable<TsunamiMonitorState["notification"]>): SpeechMessage {
  if (notification.bulletin.cancelled) {
    return {
      key: LIVE_TSUNAMI_KEY,
      priority: 1,
      terminal: true,
      text: "日本气象厅已解除海啸警报、注意报和预报。",
      japaneseText: "津波警報、津波注意報、津波予報は解除されました。",
    };
  }
  const groups = new Map<string, { kind: TsunamiChangeKind; grade: TsunamiGrade | "Unknown"; names: string[] }>();
  for (const change of notification.changes) {
    const grade = change.area?.grade ?? change.previousGrade ?? "Unknown";
    const id = `${change.kind}|${grade}`;
    const group = groups.get(id) ?? { kind: change.kind, grade, names: [] };
    const name = cleanName(change.name);
    if (name) group.names.push(name);
    groups.set(id, group);
  }
  let zh = "日本气象厅海啸情报。";
  let ja = "津波情報。";
  for (const group of groups.values()) {
    if (group.names.length === 0) continue;
    const shown = group.names.slice(0, 3).join("、");
    const more = group.names.length > 3;
    const zhNames = more ? `${shown}等${group.names.length}个预报区` : shown;
    const jaNames = more ? `${shown}など、${group.names.length}の予報区` : shown;
    const [zhGrade, jaGrade] = GRADE_WORDS[group.grade];
    switch (group.kind) {
      case "cleared":
        zh += `${zhNames}的${zhGrade}已解除。`;
        ja += `${jaNames}の${jaGrade}は解除されました。`;
        break;
      case "added":
        zh += `${zhNames}发布${zhGrade}。`;
        ja += `${jaNames}に${jaGrade}が発表されました。`;
        break;
      case "upgraded":
      case "downgraded":
        zh += `${zhNames}${group.kind === "upgraded" ? "升级" : "降级"}为${zhGrade}。`;
        ja += `${jaNames}は${jaGrade}に切り替わりました。`;
        break;
      default:
        zh += `${zhNames}的${zhGrade}已更新。`;
        ja += `${jaNames}の${jaGrade}が更新されました。`;
    }
  }
  return { key: LIVE_TSUNAMI_KEY, priority: 1, text: zh, japaneseText: ja };
}

function soundOf(changes: readonly TsunamiChange[]): LiveTsunamiSound {
  const raised = changes.some(
    (change) => (change.kind === "added" || change.kind === "upgraded") && change.area && TSUNAMI_GRADE_RANK[change.area.grade] >= 2,
  );
  return raised ? "added" : "update";
}

export interface TsunamiReadout {
  ingest(state: TsunamiMonitorState): void;
  soundChanged(): void;
  dispose(): void;
}

export function createTsunamiReadout(deps: LiveReadoutDeps): TsunamiReadout {
  const seenIds = new BoundedSet<string>(MAX_BULLETINS);
  const signatures = new BoundedSet<string>(MAX_BULLETINS);
  let primed = false;
  let playing: { audio: AppAudio | null; timer: unknown } | null = null;
  let disposed = false;

  const audible = () => {
    const sound = deps.sound();
    return sound.enabled && sound.volume > 0;
  };
  const volume = () => Math.min(1, Math.max(0, deps.sound().volume * LIVE_VOLUME_FACTOR));

  function stop(): void {
    if (!playing) return;
    deps.clearTimer(playing.timer);
    if (playing.audio) {
      playing.audio.onended = null;
      playing.audio.onerror = null;
      playing.audio.pause();
    }
    playing = null;
  }

  return {
    ingest(state) {
      if (disposed) return;
      const notification = state.notification;
      if (!primed) {
        primed = true;
        if (notification) {
          seenIds.add(notification.bulletin.id);
          signatures.add(bulletinSignature(notification.bulletin));
        }
        return;
      }
      if (!notification || seenIds.has(notification.bulletin.id)) return;
      const age = deps.now() - Date.parse(notification.receivedAt);
      if (!(age >= 0 && age <= LIVE_RECENT_MS)) return;
      seenIds.add(notification.bulletin.id);
      const signature = bulletinSignature(notification.bulletin);
      if (signatures.has(signature)) return;
      signatures.add(signature);
      // A DMDATA telegram is read out by the DMDATA read-out, with its start
      // signal and cue: sounding it here too would cut those off.
      if (notification.bulletin.source === "dmdata") return;
      deps.cancelSpeech(LIVE_TSUNAMI_KEY);
      stop();
      if (!audible()) return;
      const message = liveTsunamiMessage(notification);
      let spoken = false;
      const speakOnce = () => {
        if (spoken) return;
        spoken = true;
        stop();
        deps.speak(message);
      };
      const url = deps.soundUrl(soundOf(notification.changes));
      if (!url) return speakOnce();
      let audio: AppAudio | null = null;
      try {
        audio = deps.createAudio(url);
      } catch {
        audio = null;
      }
      playing = { audio, timer: deps.setTimer(speakOnce, LIVE_SOUND_TIMEOUT_MS) };
      if (!audio) return speakOnce();
      audio.volume = volume();
      audio.onended = speakOnce;
      audio.onerror = speakOnce;
      audio.play().catch(speakOnce);
    },
    soundChanged() {
      if (!audible()) stop();
      else if (playing?.audio) playing.audio.volume = volume();
    },
    dispose() {
      disposed = true;
      stop();
      deps.cancelSpeech(LIVE_TSUNAMI_KEY);
    },
  };
}
