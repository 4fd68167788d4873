import { DOMParser as XmlDomParser } from "@xmldom/xmldom";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { readDmdataReport } from "@/dmdata/report-reader";
import "@/dmdata/tsunami-telegrams";
import { delivery, VXSE53_XML } from "@/dmdata/testing/jma-telegrams";
import { KIND, tsunamiItem, tsunamiWarningDelivery } from "@/dmdata/testing/tsunami-telegrams";
import { FakeAudio } from "./testing/fake-audio";
import { SpeechDedupe } from "../../eew/speech/speech-dedupe";
import type { SpeechMessage } from "../../eew/speech/speech-types";
import { CUE_TIMEOUT_MS, createDmdataReadout, type ReadoutDeps } from "./dmdata-readout";
import { readoutCue, readoutSpeech, transitionCue } from "./dmdata-readout-texts";

beforeAll(() => {
  vi.stubGlobal("DOMParser", XmlDomParser);
});

// Times are those of the fixtures: issued 16:33 JST.
const ISSUED = Date.parse("2026-12-14T07:33:00Z");
let log: string[];
let audios: FakeAudio[];
let sound: { enabled: boolean; volume: number };

function harness(overrides: Partial<ReadoutDeps> = {}) {
  const deps: ReadoutDeps = {
    sound: () => sound,
    cueUrl: (cue) => `/sounds/${cue}.mp3`,
    createAudio: (url, bytes) => {
      const audio = new FakeAudio(url, bytes);
      audios.push(audio);
      log.push(`play ${url}${bytes ? ` (${bytes.byteLength} bytes)` : ""}`);
      return audio;
    },
    speak: (message: SpeechMessage) => log.push(`speak ${message.text} / ${message.japaneseText}`),
    cancelSpeech: (key) => log.push(`cancel ${key}`),
    dedupe: new SpeechDedupe(),
    now: () => Date.now(),
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    ...overrides,
  };
  return createDmdataReadout(deps);
}

const warningReport = (kind: { kindName: string; kindCode: string }, id: string, minutes = 0, name = "宮城県") =>
  readDmdataReport(
    tsunamiWarningDelivery({ items: [tsunamiItem(name, "220", kind)], reportDateTime: `2026-12-14T16:${33 + minutes}:00+09:00` }, id),
  );

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(ISSUED + 5_000);
  log = [];
  audios = [];
  sound = { enabled: true, volume: 0.5 };
});

afterEach(() => {
  vi.useRealTimers();
});

async function endCurrent(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  audios[audios.length - 1]!.end();
  await vi.advanceTimersByTimeAsync(0);
}

describe("transition cues", () => {
  it.each([
    [2, 3, "tsa03"],
    [0, 1, "tsa01"],
    [4, 1, "tsa24"],
    [4, 0, "tsa24"],
    [4, 2, "tsa32"],
    [4, 3, "tsa33"],
    [1, 1, null],
    [0, 0, null],
    [3, 3, "tsa13"],
  ])("from %i to %i: %s", (previous, next, cue) => {
    expect(transitionCue(previous, next)).toBe(cue);
  });
});

describe("DMDATA read-out", () => {
  it("raised from watch to warning: start signal, tsa03, then speech", async () => {
    const readout = harness();
    readout.ingest(warningReport(KIND.watch, "w1", -1), false);
    readout.ingest(warningReport(KIND.warning, "w2"), true);
    expect(log).toEqual(["cancel dmdata:VTSE41:20261214162955", "play tsunami-signal.wav (310444 bytes)"]);
    expect(audios[0]!.volume).toBeCloseTo(0.4);
    await endCurrent();
    expect(log[2]).toBe("play /sounds/tsa03.mp3");
    expect(audios[1]!.volume).toBeCloseTo(0.4);
    await endCurrent();
    expect(log[3]).toBe(
      "speak 津波警报、注意报与预报。宮城県发布津波警報。请立即撤离至高处或安全地点。 / 津波警報・注意報・予報。宮城県に、津波警報が発表されました。ただちに避難してください。",
    );
  });

  it.each([
    [KIND.forecast, "tsa24"],
    [KIND.watch, "tsa32"],
  ])("a major warning lowered plays the lowering cue", async (kind, cue) => {
    const readout = harness();
    readout.ingest(warningReport(KIND.major, "m1", -1), false);
    readout.ingest(warningReport(kind, "m2"), true);
    expect(log[1]).toBe(`play /sounds/${cue}.mp3`);
  });

  it("a re-issued forecast has no cue and is spoken at once", () => {
    const readout = harness();
    readout.ingest(warningReport(KIND.forecast, "f1", -1), false);
    readout.ingest(warningReport(KIND.forecast, "f2"), true);
    expect(log).toEqual([
      "cancel dmdata:VTSE41:20261214162955",
      "speak 津波警报、注意报与预报。宮城県发布津波予報。 / 津波警報・注意報・予報。宮城県に、津波予報が発表されました。",
    ]);
  });

  it("a bulletin clearing everything reads the cleared text", async () => {
    const readout = harness();
    readout.ingest(warningReport(KIND.forecast, "c1", -1), false);
    readout.ingest(warningReport(KIND.liftedWarning, "c2"), true);
    expect(log[1]).toBe("play /sounds/tsa21.mp3");
    await endCurrent();
    expect(log[log.length - 1]).toBe("speak 津波警报、注意报与预报已解除。 / 津波警報、津波注意報、津波予報は解除されました。");
  });

  it("moves on to speech when the cue hangs", async () => {
    const readout = harness();
    readout.ingest(warningReport(KIND.watch, "h1"), true);
    expect(log[1]).toBe("play /sounds/tsa02.mp3");
    await vi.advanceTimersByTimeAsync(CUE_TIMEOUT_MS - 1);
    expect(log).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(log[2]).toMatch(/^speak /);
  });

  it("does not read a VXSE53 received 4 minutes after issue", () => {
    vi.setSystemTime(Date.parse("2026-12-14T07:35:00Z") + 240_000);
    const readout = harness();
    readout.ingest(readDmdataReport(delivery({ id: "late" })), true);
    expect(log).toEqual([]);
  });

  it("reads the same VXSE52 revision once, and not an older serial after a newer one", async () => {
    vi.setSystemTime(Date.parse("2026-12-14T07:35:10Z"));
    const readout = harness();
    const vxse52 = (id: string, time: string) => {
      const base = delivery({ id, type: "VXSE52" });
      return readDmdataReport({ ...base, body: base.body.replace(/<ReportDateTime>[^<]*</, `<ReportDateTime>${time}<`) });
    };
    readout.ingest(vxse52("r1", "2026-12-14T16:35:00+09:00"), true);
    readout.ingest(vxse52("r1", "2026-12-14T16:35:00+09:00"), true);
    expect(log.filter((line) => line.startsWith("play"))).toEqual(["play /sounds/VXSE52.mp3"]);
    await endCurrent();
    expect(log.filter((line) => line.startsWith("speak"))).toHaveLength(1);
    expect(log[log.length - 1]).toContain("震中位于千葉県北西部。深度70千米。震级5点8。");
    readout.ingest(vxse52("r3", "2026-12-14T16:34:00+09:00"), true);
    expect(log.filter((line) => line.startsWith("play"))).toHaveLength(1);
  });

  it("reads nothing with sound off, and replayed telegrams are not live", () => {
    const readout = harness();
    sound = { enabled: false, volume: 0.5 };
    readout.ingest(warningReport(KIND.warning, "s1"), true);
    sound = { enabled: true, volume: 0.5 };
    readout.ingest(warningReport(KIND.watch, "s2", 1), false);
    expect(log).toEqual([]);
  });

  it("disposal cancels every remembered key", () => {
    const readout = harness({ cueUrl: () => null });
    readout.ingest(warningReport(KIND.forecast, "d1"), true);
    log.length = 0;
    readout.dispose();
    expect(log).toEqual(["cancel dmdata:VTSE41:20261214162955"]);
  });
});

describe("information texts", () => {
  it.each([
    [
      "VXSE53",
      "震源与震度信息。最大震度5弱。本次地震无海啸威胁。震中位于千葉県北西部。深度70千米。震级5点8。震度5弱，千葉県北西部。震度4，東京都２３区。",
      "地震情報。午後4時29分ごろ、最大震度ごじゃくを観測する地震がありました。この地震による、津波の心配はありません。震源地は、ちば県ほくせい部。震源の深さは70キロ。地震の規模を示すマグニチュードは、5.8と、推定されています。震度ごじゃく、ちば県ほくせい部。震度4、とうきょう都２３区。",
    ],
    [
      "VXSE52",
      "震源信息。震中位于千葉県北西部。深度70千米。震级5点8。本次地震无海啸威胁。",
      "震源情報。震源地は、ちば県ほくせい部。深さ70キロメートル。マグニチュード5.8。この地震による、津波の心配はありません。",
    ],
    [
      "VXSE61",
      "显著地震震源要素更新。震中位于千葉県北西部。深度70千米。震级5点8。本次地震无海啸威胁。",
      "震源が更新されました。震源地は、ちば県ほくせい部。深さ70キロメートル。マグニチュード5.8。この地震による、津波の心配はありません。",
    ],
    [
      "VXSE51",
      "震度速报。最大震度5弱。震度5弱，千葉県北西部。震度4，東京都２３区。",
      "震度速報。最大震度はごじゃくです。震度ごじゃく、ちば県ほくせい部。震度4、とうきょう都２３区。",
    ],
  ])("%s in both languages", (type, text, japaneseText) => {
    expect(readoutSpeech(readDmdataReport(delivery({ type })))).toEqual({
      key: `dmdata:${type}:20261214162955`,
      priority: 0,
      text,
      japaneseText,
    });
  });

  it("a cancellation is terminal, priority 1, with the cancel cue", () => {
    const report = readDmdataReport(delivery({ xml: VXSE53_XML.replace("<InfoType>発表</InfoType>", "<InfoType>取消</InfoType>") }));
    expect(readoutSpeech(report)).toEqual({
      key: "dmdata:VXSE53:20261214162955",
      priority: 1,
      terminal: true,
      text: "先前发布的震源与震度信息已取消。",
      japaneseText: "先ほどの地震情報は、キャンセルされました。",
    });
    expect(readoutCue(report, null)).toBe("VXSE5C");
  });
});
