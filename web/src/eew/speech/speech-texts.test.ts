import { describe, expect, it } from "vitest";
import { SpeechDedupe } from "./speech-dedupe";
import { catalogueSpeechMessage, reactionSpeechMessage, warningSpeechKey, warningSpeechMessage, type SpeechCatalogueReport, type SpeechWarning } from "./speech-messages";
import { cleanText, chineseNumber, hypRegionCount, intensityRank, intensityText, japanesePlace, placeText } from "./speech-place";
import { sampleMessage, SPEECH_SAMPLES } from "./speech-samples";
import { jmaWarning } from "./testing/speech-fixtures";
import hypRegionRows from "../../../data/jma-hyp-regions.json";


describe("Japanese places", () => {
  it.each([
    ["四川省附近", "しせん省付近"],
    ["off the coast of Panama", "パナマ沖"],
    ["宮城県沖", "みやぎ県おき"],
    ["near Miyagi", "みやぎ県付近"],
    ["宫城县近海", "みやぎ県おき"],
    ["OFFSHORE chile", "チリ沖"],
    ["釧路沖", "くしろおき"],
    ["菲律宾群岛地区", "フィリピン諸島地区"],
    ["Epicentral area", "震源付近"],
    // Latin names only as whole words.
    ["Saganoseki", "Saganoseki"],
  ])("%s -> %s", (place, spoken) => {
    expect(japanesePlace(place)).toBe(spoken);
  });

  it("holds the 343 JMA hypocentre regions", () => {
    expect(hypRegionCount()).toBe(343);
    expect(hypRegionRows.find((row) => row.code === "190")).toEqual({ code: "190", name: "釧路沖" });
  });
});

describe("text rules", () => {
  it.each([
    [null, null],
    [" Unknown ", null],
    ["---", null],
    ["不詳", null],
    ["5-", "5弱"],
    ["6+", "6强"],
    ["5強", "5强"],
    [7, "7"],
  ])("intensity %s -> %s", (given, text) => {
    expect(intensityText(given)).toBe(text);
  });

  it.each([
    ["震源：調査中", ""],
    ["位置 不明", ""],
    ["UNKNOWN", ""],
    ["震中 待定", ""],
    ["石川県能登地方", "石川県能登地方"],
  ])("place %s -> %s", (given, text) => {
    expect(placeText(given)).toBe(text);
  });

  it("cleans, cuts and reads numbers", () => {
    expect(cleanText(" <a>\r\nb ")).toBe("a   b");
    expect(Array.from(cleanText("震".repeat(120))).length).toBe(100);
    expect(chineseNumber(6.5)).toBe("6点5");
    expect(chineseNumber(Number.NaN)).toBeNull();
    expect(intensityRank("5+", "jma")).toBe(6);
    expect(intensityRank("6", "china")).toBe(6);
  });
});

describe("warning messages", () => {
  it("a live JMA cancel", () => {
    const message = warningSpeechMessage(jmaWarning({ messageType: "cancel" }));
    expect([message?.text, message?.japaneseText, message?.priority, message?.terminal]).toEqual([
      "日本气象厅地震预警已取消。",
      "先ほどの緊急地震速報は、キャンセルされました。",
      4,
      true,
    ]);
  });

  it("a forecast with intro, intensity and long-period class", () => {
    const message = warningSpeechMessage(jmaWarning({ jmaLongPeriodIntensity: { from: 2, to: "over" } }))!;
    expect(message.text).toBe("日本气象厅地震预警。宮城県沖发生地震。预计最大震度5弱。预计最大长周期地震动阶级2以上。");
    expect(message.japaneseText).toBe("みやぎ県おきで地震。推定最大震度ごじゃく。推定最大階級2以上。");
    expect(message.intro).toEqual({ key: `${warningSpeechKey(jmaWarning(), false)}:宮城県沖:occurred`, text: "宮城県沖发生地震。", japaneseText: "みやぎ県おきで地震。" });
    expect(message.key).toBe("eew:jma-eew:日本气象厅:20261215090000");
    expect(message.priority).toBe(2);
  });

  it("a forecast that became an alert with areas", () => {
    const message = warningSpeechMessage(jmaWarning({ severity: "severe", officialWarningAreas: ["宮城県", "岩手県"] }))!;
    expect(message.text).toBe("日本气象厅地震警报。宮城県、岩手県请警惕强烈摇晃。");
    expect(message.japaneseText).toBe("緊急地震速報。みやぎ県、いわて県では、強い揺れに警戒してください！");
  });

  it("twelve areas with regions read the regions", () => {
    const areas = Array.from({ length: 12 }, (_, index) => `地域${index}`);
    const message = warningSpeechMessage(jmaWarning({ severity: "extreme", officialWarningAreas: areas, officialWarningRegions: ["東北", "関東"] }))!;
    expect(message.text).toBe("日本气象厅地震警报。東北、関東请警惕强烈摇晃。");
  });

  it("a test record is spoken only in test speech", () => {
    expect(warningSpeechMessage(jmaWarning({ isTest: true }))).toBeNull();
    expect(warningSpeechMessage(jmaWarning({ isTest: true }), true)?.japaneseText).toMatch(/^これはテスト放送です。/);
    expect(warningSpeechMessage(jmaWarning({ messageType: "expire" }))).toBeNull();
  });

  it("a self-sensing estimate resolves a better intro", async () => {
    const message = warningSpeechMessage(
      jmaWarning({
        source: { id: "local-hyp", name: "", kind: "hyp", homepageUrl: null, attributionRequired: false },
        rawSourceLabel: "雀维自感测",
        localEstimate: true,
        epicenter: null,
        maximumIntensity: null,
        resolvePlace: async () => "福岛县近海",
      }),
    )!;
    expect(message.text).toBe("雀维自感测。暂无震度估计。");
    expect(message.japaneseText).toBe("震源付近で地震を検知。");
    expect(await message.resolveJapaneseIntro!()).toBe("ふくしま県おきで地震を検知。");
  });
});

describe("samples", () => {
  it("the warning sample", () => {
    expect(sampleMessage("warning")?.japaneseText).toBe("これはテスト放送です。緊急地震速報。みやぎ県では、強い揺れに警戒してください！");
    expect(sampleMessage("hyp-overseas")?.japaneseText).toContain("パナマ沖で地震を検知。");
    expect(sampleMessage("nope")).toBeNull();
  });

  it("every sample has a message in both languages", () => {
    for (const sample of SPEECH_SAMPLES) {
      const message = sampleMessage(sample.id);
      expect(message?.text, sample.id).toMatch(/^测试播报。|检测到/);
      expect(message?.japaneseText, sample.id).not.toBe("");
    }
  });

  it("catalogue samples", () => {
    expect(sampleMessage("catalogue-areas")?.japaneseText).toMatch(/震度4を、みやぎ県で観測しています。震度3を、いわて県で観測しています。$/);
    expect(sampleMessage("catalogue-auto")?.text).toContain("自动测定。");
    expect(sampleMessage("catalogue-auto")?.japaneseText).toContain("震源の深さはごく浅い。");
    expect(sampleMessage("catalogue-unknown")?.japaneseText).toContain("震源の深さは不明。地震の規模を示すマグニチュードは、不明です。");
    expect(sampleMessage("catalogue-tsunami-minor")?.text).toContain("日本沿岸可能有轻微海面变化，无灾害之虞。");
    expect(sampleMessage("catalogue-china")?.japaneseText).toMatch(/^これはテスト放送です。中国地震台網。地震情報。最大中国震度階級6を観測する地震がありました。/);
  });
});

describe("when a warning is said again", () => {
  const cases: [string, Partial<SpeechWarning>, boolean][] = [
    ["5弱 -> 4 (one rank down)", { maximumIntensity: "4" }, false],
    ["5弱 -> 3 (two ranks down)", { maximumIntensity: "3" }, true],
    ["5弱 -> 5強 (up)", { maximumIntensity: "5+" }, true],
    ["5弱 -> none", { maximumIntensity: null }, true],
    ["became an alert", { severity: "severe" }, true],
    ["same content", {}, false],
    ["areas changed", { officialWarningAreas: ["宮城県"] }, true],
  ];
  it.each(cases)("%s", (_name, patch, said) => {
    const dedupe = new SpeechDedupe();
    const key = "eew:jma";
    expect(dedupe.shouldAnnounceWarning(key, jmaWarning())).toBe(true);
    expect(dedupe.shouldAnnounceWarning(key, jmaWarning({ revision: 2, ...patch }))).toBe(said);
  });

  it("an older revision, or anything after a cancel, is not said", () => {
    const dedupe = new SpeechDedupe();
    dedupe.shouldAnnounceWarning("k", jmaWarning({ revision: 3 }));
    expect(dedupe.shouldAnnounceWarning("k", jmaWarning({ revision: 2, maximumIntensity: "7" }))).toBe(false);
    expect(dedupe.shouldAnnounceWarning("k", jmaWarning({ revision: 4, messageType: "cancel" }))).toBe(true);
    expect(dedupe.shouldAnnounceWarning("k", jmaWarning({ revision: 5 }))).toBe(false);
  });

  it("a cancel of an unheard event is not said", () => {
    expect(new SpeechDedupe().shouldAnnounceWarning("k", jmaWarning({ messageType: "cancel" }))).toBe(false);
  });
});

describe("catalogue batches", () => {
  const now = Date.parse("2026-12-15T00:10:00Z");
  const report = (id: string, source: string, patch: Partial<SpeechCatalogueReport> = {}): SpeechCatalogueReport => ({
    id: `${source}-${id}`,
    source,
    sourceEventId: id,
    sourceLabel: source === "jma" ? "日本气象厅" : "中国地震台网",
    occurredAt: "2026-12-15T00:05:00Z",
    place: "宮城県沖",
    magnitude: 4.1,
    depthKm: 30,
    intensity: "2",
    intensityScale: source === "jma" ? "jma" : "china",
    status: "reviewed",
    ...patch,
  });
  const textOf = (given: SpeechCatalogueReport) => catalogueSpeechMessage(given).japaneseText;

  it("a first-seen source is only remembered; later new or changed reports are said", () => {
    const dedupe = new SpeechDedupe();
    expect(dedupe.catalogueToSay({ reports: [report("a", "jma")], textOf, now })).toEqual([]);
    const changed = report("a", "jma", { magnitude: 4.3 });
    const fresh = report("b", "jma");
    const old = report("c", "jma", { occurredAt: "2026-12-14T23:00:00Z" });
    const newSource = report("x", "cenc");
    const said = dedupe.catalogueToSay({ reports: [changed, fresh, old, newSource], textOf, now });
    expect(said.map((item) => item.id)).toEqual(["jma-a", "jma-b"]);
    expect(dedupe.catalogueToSay({ reports: [changed, fresh], textOf, now })).toEqual([]);
  });
});

describe("reactions", () => {
  it("each level once per cluster, rising", () => {
    const dedupe = new SpeechDedupe();
    expect(dedupe.shouldAnnounceReaction("c1", "detected")).toBe(true);
    expect(dedupe.shouldAnnounceReaction("c1", "weak")).toBe(false);
    expect(dedupe.shouldAnnounceReaction("c1", "strong")).toBe(true);
    const message = reactionSpeechMessage({ clusterId: "c1", level: "strong", names: ["宮城県", "岩手県", "宮城県", "秋田県"] });
    expect([message.text, message.japaneseText, message.idleOnly]).toEqual(["宮城県、岩手県检测到强烈震动。", "みやぎ県、いわて県で揺れを検出。", true]);
  });
});
