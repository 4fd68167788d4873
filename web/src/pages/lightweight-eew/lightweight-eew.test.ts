import { describe, expect, it } from "vitest";
import { decodePayload, payloadParameter, type LightweightPayload } from "./payload";
import { arrivalLine, baseClosingTime, estimatedIntensity, intensityLabel, reportBadge, shouldClose, soundFile, soundVolume, titleText } from "./lightweight-rules";

const standardBase64 = (record: unknown) => Buffer.from(JSON.stringify(record), "utf8").toString("base64");
const urlSafeUnpadded = (record: unknown) => standardBase64(record).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

const payloadOf = (record: Partial<LightweightPayload>) => decodePayload(urlSafeUnpadded(record));

describe("the lightweight payload", () => {
  it("reads URL-safe Base64 without padding as it reads standard Base64", () => {
    // "?>?" makes "+" and "/" appear in standard Base64; 震 makes the UTF-8 multi-byte.
    const record = { epicenter: "震源?>?>>", magnitude: 6.1, revision: 2, messageType: "update", locale: "ja" };
    expect(standardBase64(record)).toMatch(/[+/]/);
    expect(decodePayload(urlSafeUnpadded(record))).toEqual(decodePayload(standardBase64(record)));
    expect(decodePayload(urlSafeUnpadded(record))).toMatchObject(record);
  });

  it("keeps a literal '+' of the address and reads the query parameter alone", () => {
    expect(payloadParameter("?a=1&payload=ab+c%2F&x=2")).toBe("ab+c/");
    expect(payloadParameter("?x=1")).toBeNull();
  });

  it.each([
    ["not Base64", "%%%"],
    ["not JSON", Buffer.from("{broken").toString("base64")],
    ["an array", Buffer.from("[1]").toString("base64")],
    ["invalid UTF-8", Buffer.from([0xff, 0xfe, 0x7b]).toString("base64")],
    ["too long", "A".repeat(70_000)],
  ])("gives the defaults for %s", (_name, encoded) => {
    const payload = decodePayload(encoded);
    expect(payload.epicenter).toBe("震源位置待定");
    expect(titleText(payload)).toBe("收到地震预警");
    expect(payload.soundVolume).toBe(0.8);
  });

  it("reads the user's place and language the desktop back end hands over", () => {
    expect(payloadOf({ userLocation: { longitude: 139.77, latitude: 35.68 }, interfaceLocale: "en-x-sga" })).toMatchObject({
      userLocation: { longitude: 139.77, latitude: 35.68 },
      interfaceLocale: "en-x-sga",
    });
    for (const place of [{ longitude: 190, latitude: 0 }, { longitude: "139", latitude: 35 }, [139, 35]]) {
      expect(payloadOf({ userLocation: place as never }).userLocation).toBeNull();
    }
  });

  it("keeps a default for a field of the wrong type", () => {
    const payload = payloadOf({ epicenter: 5 as unknown as string, soundEnabled: "no" as unknown as boolean, magnitude: 5.5 });
    expect(payload.epicenter).toBe("震源位置待定");
    expect(payload.soundEnabled).toBe(true);
    expect(payload.magnitude).toBe(5.5);
  });
});

describe("the lightweight card's texts", () => {
  it("labels the intensity by the target scale, spaced in English, and 'EEW' for a cancel", () => {
    expect(intensityLabel(payloadOf({}), "zh-CN")).toBe("预估最大震度");
    expect(intensityLabel(payloadOf({ targetIntensityScale: "csis" }), "zh-CN")).toBe("预估最大烈度");
    expect(intensityLabel(payloadOf({ messageType: "cancel" }), "zh-CN")).toBe("EEW");
  });

  it("converts the maximum to the target scale with the magnitude", () => {
    expect(estimatedIntensity(payloadOf({ maximumIntensity: "5+", magnitude: 6, targetIntensityScale: "csis" }))?.value).toBe("8");
    expect(estimatedIntensity(payloadOf({ maximumIntensity: 7, sourceIntensityScale: "china", targetIntensityScale: "csis" }))?.value).toBe("7");
  });

  it.each<[string, Partial<LightweightPayload>, string]>([
    ["preview", { preview: true, messageType: "cancel" }, "预览 · 无实际地震"],
    ["cancel", { messageType: "cancel", finalReport: true }, "预警取消"],
    ["expire", { messageType: "expire" }, "预警结束"],
    ["final", { finalReport: true, messageType: "update" }, "最终报"],
    ["update", { messageType: "update" }, "预警更新"],
    ["new", {}, "收到地震预警"],
  ])("titles a %s", (_name, record, title) => expect(titleText(payloadOf(record))).toBe(title));

  it("writes the report badge", () => {
    expect(reportBadge(payloadOf({ revision: 2.5 })).revision).toBe("#—");
    const alert = reportBadge(payloadOf({ revision: 4, severity: "extreme", finalReport: true, details: "第 4 报", source: "日本气象厅" }));
    expect(alert).toEqual({ final: true, marker: "警", revision: "#4", tooltip: "最终报 · 第 4 报 · 日本气象厅", alert: true, cancelled: false });
    const cancel = reportBadge(payloadOf({ messageType: "cancel", finalReport: true, severity: "severe" }));
    expect(cancel).toMatchObject({ final: false, marker: "取消", alert: false, cancelled: true });
  });

  it("counts the S-wave seconds upwards and says when it has arrived", () => {
    expect(arrivalLine(10_000, 1_000)).toBe("S 波预计 9 秒后抵达");
    expect(arrivalLine(10_000, 1_500)).toBe("S 波预计 9 秒后抵达");
    expect(arrivalLine(10_000, 10_000)).toBe("S 波预计已抵达");
  });
});

describe("the lightweight sound", () => {
  const now = Date.parse("2024-12-15T00:00:30Z");
  it.each<[string, Partial<LightweightPayload>, string | null]>([
    ["a cancel before the alert cue", { messageType: "cancel", audioCue: "eew-alert" }, "取消报.wav"],
    ["the alert cue before final", { audioCue: "eew-alert", finalReport: true }, "EEW警报.mp3"],
    ["final before the new cue", { audioCue: "eew-new", finalReport: true }, "最终报.wav"],
    ["the new cue before an update", { audioCue: "eew-new", messageType: "update" }, "EEW预报.ogg"],
    ["an update", { messageType: "update" }, "更新报.wav"],
    ["the update cue", { audioCue: "eew-update" }, "更新报.wav"],
    ["anything else", {}, "EEW预报.ogg"],
    ["sound off", { soundEnabled: false }, null],
    ["volume 0", { soundVolume: 0 }, null],
    ["an expired event", { expiresAt: "2024-12-15T00:00:29Z" }, null],
  ])("%s", (_name, record, file) => expect(soundFile(payloadOf(record), now)).toBe(file));

  it("plays at 0.9 × the clamped volume", () => {
    expect(soundVolume(payloadOf({ soundVolume: 0.5 }))).toBeCloseTo(0.45);
    expect(soundVolume(payloadOf({ soundVolume: 3 }))).toBeCloseTo(0.9);
  });
});

describe("the lightweight closing time", () => {
  const origin = "2024-12-15T00:00:00Z";
  const originMs = Date.parse(origin);
  const now = originMs + 20_000;

  it.each<[string, Partial<LightweightPayload>, number]>([
    ["a cancel 10 s after its report", { messageType: "cancel", originAt: origin, reportedAt: "2024-12-15T00:00:12Z", finalReport: true }, originMs + 22_000],
    ["a JMA forecast awaiting its final report at origin + 330 s", { originAt: origin, magnitude: 4.0 }, originMs + 330_000],
    ["a CENC report (no final reports) after 15 × M + 130 s", { originAt: origin, magnitude: 6.0, sourceIntensityScale: "china" }, originMs + 220_000],
    ["a warning without an origin 15 s from now", { magnitude: 6 }, now + 15_000],
    ["a cancel without an origin 10 s from now", { messageType: "cancel" }, now + 10_000],
    ["a manual-close card 15 s from now", { originAt: origin, manualClose: true }, now + 15_000],
    ["an expire at once", { messageType: "expire", originAt: origin }, now],
  ])("closes %s", (_name, record, closingAt) => expect(baseClosingTime(payloadOf(record), now)).toBe(closingAt));

  it("never closes a manual-close card, and closes a graded event at its end", () => {
    const manual = payloadOf({ manualClose: true, expiresAt: origin, qualityGrade: "A" });
    expect(shouldClose(manual, now, now + 1e9)).toBe(false);
    const graded = payloadOf({ expiresAt: "2024-12-15T00:00:25Z", qualityGrade: "A" });
    expect(shouldClose(graded, now + 1e6, now + 4_999)).toBe(false);
    expect(shouldClose(graded, now + 1e6, now + 5_000)).toBe(true);
    expect(shouldClose({ ...graded, messageType: "cancel" }, now + 1e6, now + 5_000)).toBe(false);
  });
});
