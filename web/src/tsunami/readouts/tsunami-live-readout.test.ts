import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TsunamiArea, TsunamiGrade } from "@/dmdata/tsunami-telegrams";
import type { SpeechMessage } from "../../eew/speech/speech-types";
import { FakeAudio } from "./testing/fake-audio";
import {
  createTsunamiReadout,
  LIVE_SOUND_TIMEOUT_MS,
  liveTsunamiMessage,
  type LiveBulletin,
  type TsunamiChange,
  type TsunamiMonitorState,
} from "./tsunami-live-readout";

const NOW = Date.parse("2026-12-14T07:40:00Z");
let log: string[];
let audios: FakeAudio[];
let sound: { enabled: boolean; volume: number };

function area(name: string, grade: TsunamiGrade): TsunamiArea {
  return { name, code: "", grade, height: "", heightMeters: null, arrivalTime: null, condition: "", immediate: false };
}

function state(
  id: string,
  changes: TsunamiChange[],
  options: { cancelled?: boolean; receivedAgo?: number; source?: LiveBulletin["source"] } = {},
): TsunamiMonitorState {
  const bulletin: LiveBulletin = {
    id,
    source: options.source ?? "wolfx",
    publishedAt: null,
    issuedAt: new Date(NOW - 60_000 + id.length).toISOString(),
    receivedAt: new Date(NOW).toISOString(),
    validUntil: null,
    eventIds: [],
    noTsunami: false,
    cancelled: options.cancelled ?? false,
    withdrawn: false,
    areas: changes.flatMap((change) => (change.area ? [change.area] : [])),
  };
  return { notification: { bulletin, changes, receivedAt: new Date(NOW - (options.receivedAgo ?? 1_000)).toISOString() } };
}

function harness() {
  return createTsunamiReadout({
    sound: () => sound,
    soundUrl: (which) => (which === "added" ? "/sounds/海啸追加.mp3" : "/sounds/海啸信息更新.mp3"),
    createAudio: (url) => {
      const audio = new FakeAudio(url);
      audios.push(audio);
      log.push(`play ${url}`);
      return audio;
    },
    speak: (message: SpeechMessage) => log.push(`speak ${message.text} / ${message.japaneseText}`),
    cancelSpeech: (key) => log.push(`cancel ${key}`),
    now: () => Date.now(),
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  log = [];
  audios = [];
  sound = { enabled: true, volume: 0.5 };
});

afterEach(() => {
  vi.useRealTimers();
});

describe("live tsunami read-out", () => {
  it("primes on the first state, then plays the added sound and speaks a new Warning area", async () => {
    const readout = harness();
    readout.ingest(state("b0", [{ name: "岩手県", kind: "added", previousGrade: null, area: area("岩手県", "Watch") }]));
    expect(log).toEqual([]);
    readout.ingest(state("b1", [{ name: "宮城県", kind: "added", previousGrade: null, area: area("宮城県", "Warning") }]));
    expect(log).toEqual(["cancel tsunami:live", "play /sounds/海啸追加.mp3"]);
    expect(audios[0]!.volume).toBeCloseTo(0.45);
    audios[0]!.end();
    audios[0]!.end();
    expect(log.slice(2)).toEqual(["speak 日本气象厅海啸情报。宮城県发布海啸警报。 / 津波情報。宮城県に津波警報が発表されました。"]);
  });

  it("plays the update sound for a lowered area and speaks after 3,600 ms when the sound hangs", async () => {
    const readout = harness();
    readout.ingest({ notification: null });
    readout.ingest(state("b2", [{ name: "宮城県", kind: "downgraded", previousGrade: "Warning", area: area("宮城県", "Watch") }]));
    expect(log[1]).toBe("play /sounds/海啸信息更新.mp3");
    await vi.advanceTimersByTimeAsync(LIVE_SOUND_TIMEOUT_MS);
    expect(log[2]).toBe("speak 日本气象厅海啸情报。宮城県降级为海啸注意报。 / 津波情報。宮城県は津波注意報に切り替わりました。");
  });

  it("ignores seen bulletins and old notifications", () => {
    const readout = harness();
    readout.ingest(state("b0", []));
    readout.ingest(state("b0", [{ name: "宮城県", kind: "added", previousGrade: null, area: area("宮城県", "Warning") }]));
    readout.ingest(state("b3", [{ name: "宮城県", kind: "added", previousGrade: null, area: area("宮城県", "Warning") }], { receivedAgo: 15_001 }));
    expect(log).toEqual([]);
  });

  it("leaves a DMDATA bulletin, and the same bulletin from another feed, to the DMDATA read-out", () => {
    const readout = harness();
    readout.ingest({ notification: null });
    const warning = [{ name: "宮城県", kind: "added" as const, previousGrade: null, area: area("宮城県", "Warning") }];
    readout.ingest(state("b4", warning, { source: "dmdata" }));
    readout.ingest(state("j4", warning, { source: "jma" }));
    expect(log).toEqual([]);
  });

  it("groups names, counts more than three and speaks the cleared text", () => {
    const changes: TsunamiChange[] = ["a<1>", "b", "c", "d"].map((name) => ({ name, kind: "cleared", previousGrade: "Watch", area: null }));
    expect(liveTsunamiMessage(state("x", changes).notification!)).toMatchObject({
      key: "tsunami:live",
      priority: 1,
      text: "日本气象厅海啸情报。a1、b、c等4个预报区的海啸注意报已解除。",
      japaneseText: "津波情報。a1、b、cなど、4の予報区の津波注意報は解除されました。",
    });
    expect(liveTsunamiMessage(state("y", [], { cancelled: true }).notification!)).toMatchObject({
      terminal: true,
      text: "日本气象厅已解除海啸警报、注意报和预报。",
      japaneseText: "津波警報、津波注意報、津波予報は解除されました。",
    });
  });
});
