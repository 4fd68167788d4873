import { DOMParser as XmlDomParser } from "@xmldom/xmldom";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { defaultDmdataStatus, resetDmdataStore, useDmdata } from "@/dmdata/dmdata-store";
import { KIND, tsunamiItem, tsunamiWarningDelivery } from "@/dmdata/testing/tsunami-telegrams";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { getSoundPreferences } from "@/preferences/ui-preferences";
import type { SpeechMessage } from "../../eew/speech/speech-types";
import { FakeAudio } from "./testing/fake-audio";

const spoken: SpeechMessage[] = [];
const audios: FakeAudio[] = [];

vi.mock("../../eew/speech/speech", () => ({
  speak: (message: SpeechMessage) => spoken.push(message),
  cancelSpeech: () => undefined,
}));
vi.mock("../../eew/app-audio", () => ({
  createAppAudio: (url: string, bytes?: Uint8Array) => {
    const audio = new FakeAudio(url, bytes);
    audios.push(audio);
    return audio;
  },
}));

const { startReadouts } = await import("./readouts");

beforeAll(() => vi.stubGlobal("DOMParser", XmlDomParser));

afterEach(() => {
  vi.useRealTimers();
  removeFakeBackend();
  resetDmdataStore();
});

// Waits for what the page does in answer to an event (polled; a generous bound only catches a hang).
async function until(check: () => boolean): Promise<void> {
  for (let round = 0; round < 2_000 && !check(); round++) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(check()).toBe(true);
}

describe("the read-outs of the main page", () => {
  it("a live warning raised from watch plays the signal, then tsa03, then speaks", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2026-12-14T07:34:10Z"));
    const backend = installFakeBackend({ commands: { dmdata_request: { value: defaultDmdataStatus() } } });
    const stop = startReadouts();
    const user = useDmdata();
    await user.ready;
    user.dispose();
    const watch = tsunamiWarningDelivery({ items: [tsunamiItem("宮城県", "220", KIND.watch)], reportDateTime: "2026-12-14T16:33:00+09:00" }, "live-1");
    const warning = tsunamiWarningDelivery({ items: [tsunamiItem("宮城県", "220", KIND.warning)], reportDateTime: "2026-12-14T16:34:00+09:00" }, "live-2");
    backend.event("quorvel-dmdata", { kind: "data", report: watch });
    await until(() => audios.length === 1);
    expect(audios[0]!.url).toMatch(/tsa02.*\.mp3$/);
    audios[0]!.end();
    await until(() => spoken.length === 1);
    backend.event("quorvel-dmdata", { kind: "data", report: warning });
    await until(() => audios.length === 2);
    expect(audios[1]!.bytes?.byteLength).toBe(310_444);
    expect(audios[1]!.volume).toBeCloseTo(Math.min(1, getSoundPreferences().volume * 0.8));
    audios[1]!.end();
    await until(() => audios.length === 3);
    expect(audios[2]!.url).toMatch(/tsa03.*\.mp3$/);
    audios[2]!.end();
    await until(() => spoken.length === 2);
    expect(spoken[1]!.japaneseText).toBe("津波警報・注意報・予報。宮城県に、津波警報が発表されました。ただちに避難してください。");
    stop();
  });
});
