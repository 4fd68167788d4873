import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { loadLocale, resetTextTables, translateText } from "@/i18n/text-tables";
import { IntensityAreaSet } from "@/map/intensity-areas/area-set";
import { packAreaFile } from "@/map/intensity-areas/packed-areas";
import { defaultFields, issuerOf, issuerTime, parseIssuerTime, PRESET_PLACES, switchIssuer, TEST_ISSUERS, type TestInput, type TestProvider } from "./test-issuers";
import { nextReportFields, randomNextFields, testMessage, testWarningOf, validateTestInput } from "./test-reports";
import { createTestHost, INVALID_AUTOMATIC, MAP_NOT_READY, REPORT_NOT_HIGHER, UNSUPPORTED_ACTION, type TestHostOptions } from "./test-host";
import { coordinateName, INVALID_COORDINATES, namePlace } from "../../pages/eew-test/test-places";

const T0 = Date.UTC(2026, 8, 21, 3, 30, 0);

function inputOf(provider: TestProvider, fields: Record<string, unknown> = {}, rest: Partial<TestInput> = {}): TestInput {
  return { provider, sourceCount: 1, fields: { ...defaultFields(provider, T0), ...fields } as TestInput["fields"], ...rest };
}

function hostWith(options: Partial<TestHostOptions> = {}) {
  let clock = T0;
  const cues: string[] = [];
  const host = createTestHost({
    now: () => clock,
    random: () => 0.75,
    enabled: () => true,
    locale: () => "zh-CN",
    playCue: (cue) => cues.push(cue),
    ...options,
  });
  return { host, cues, advance: (ms: number) => (clock += ms), at: () => clock };
}

describe("test reports", () => {
  it("writes defaults in the issuer's local time, one second apart", () => {
    const jma = defaultFields("jma_eew", T0);
    expect([jma.OriginTime, jma.AnnouncedTime, jma.Serial, jma.MaxIntensity, jma.EventID]).toEqual([
      "2026-09-21 12:29:59",
      "2026-09-21 12:30:00",
      1,
      "5弱",
      `test-${T0}`,
    ]);
    const cenc = defaultFields("cenc_eew", T0);
    expect([cenc.OriginTime, cenc.ReportTime, cenc.ID, cenc.MaxIntensity]).toEqual(["2026-09-21 11:29:59", "2026-09-21 11:30:00", String(T0), 5]);
    expect(defaultFields("sc_eew", T0).ID).toBe(T0);
  });

  it.each([
    ["2026-09-21 12:30:00", 9, T0],
    ["2026-09-21T03:30:00Z", 9, T0],
    ["2026-09-21 11:30:00+08:00", 9, T0],
    ["2026-02-30 12:00:00", 9, null],
    ["12:30", 9, null],
  ])("reads %s", (text, offset, expected) => {
    expect(parseIssuerTime(text, offset)).toBe(expected);
  });

  it.each<[string, TestInput, string | null]>([
    ["fine", inputOf("jma_eew"), null],
    ["four sources", inputOf("jma_eew", {}, { sourceCount: 4 }), "模拟来源数必须为 1 至 3"],
    ["latitude out of range", inputOf("jma_eew", { Latitude: 91 }), "纬度无效"],
    ["fractional depth", inputOf("jma_eew", { Depth: 10.5 }), "深度无效"],
    ["missing depth allowed for CENC", inputOf("cenc_eew", { Depth: null }), null],
    ["missing depth refused for JMA", inputOf("jma_eew", { Depth: null }), "深度无效"],
    ["WarnArea not an array", inputOf("jma_eew", { WarnArea: "{}" }), "警报地区 WarnArea格式无效"],
    ["WarnArea not JSON", inputOf("jma_eew", { WarnArea: "[" }), "警报地区 WarnArea格式无效"],
    [
      "WarnArea item without Arrive",
      inputOf("jma_eew", { WarnArea: '[{"Chiiki":"a","Shindo1":"5弱","Shindo2":"4","Time":"x","Type":"警报"}]' }),
      "每个警报地区须包含 Chiiki、Shindo1、Shindo2、Time、Type（预报/警报）和 Arrive",
    ],
    ["empty place", inputOf("jma_eew", { Hypocenter: " " }), "请等待地名解析完成或填写震源地"],
    ["empty event id", inputOf("sc_eew", { EventID: "" }), "事件 ID 不能为空"],
    ["cwa without event id", inputOf("cwa_eew"), null],
    ["bad time", inputOf("jma_eew", { OriginTime: "yesterday" }), "请填写有效的发震和发报时间，例如 2026-09-21 12:30:00"],
    ["report number 0", inputOf("cq_eew", { ReportNum: 0 }), "报序号无效"],
  ])("validates: %s", (_name, input, expected) => {
    expect(validateTestInput(input)).toBe(expected);
  });

  it("writes the Wolfx message with nested keys, the old magnitude field and the type", () => {
    const jma = testMessage(inputOf("jma_eew", { WarnArea: "[]" }, { longPeriodScenario: "3+" }));
    expect(JSON.stringify([jma.type, jma.Magunitude, jma.Issue, jma.LongPeriodIntensity, jma.WarnArea])).toBe(
      '["jma_eew",5.5,{"Source":"東京","Status":"通常"},{"from":3,"to":"over"},[]]',
    );
    const cwa = testMessage(inputOf("cwa_eew"));
    expect(["type" in cwa, "EventID" in cwa, cwa.ID, cwa.Magunitude]).toEqual([false, false, T0, 5.5]);
    const cenc = testMessage(inputOf("cenc_eew"));
    expect(["Magunitude" in cenc, cenc.type, cenc.ID]).toEqual([false, "cenc_eew", String(T0)]);
  });

  it.each<[string, TestInput, string, string, string | number | null]>([
    ["5弱 forecast", inputOf("jma_eew"), "moderate", "new", "5-"],
    ["6強 alert", inputOf("jma_eew", { MaxIntensity: "6強" }), "severe", "new", "6+"],
    ["isWarn alert", inputOf("jma_eew", { MaxIntensity: "3", isWarn: true }), "severe", "new", "3"],
    ["3 minor", inputOf("jma_eew", { MaxIntensity: "3" }), "minor", "new", "3"],
    ["2 info", inputOf("jma_eew", { MaxIntensity: "2" }), "info", "new", "2"],
    ["unknown intensity", inputOf("jma_eew", { MaxIntensity: "不明" }), "unknown", "new", null],
    ["long period 3 alert", inputOf("jma_eew", { MaxIntensity: "3" }, { longPeriodScenario: "3" }), "severe", "new", "3"],
    ["variant overrides alert", inputOf("jma_eew", { MaxIntensity: "7" }, { cardVariant: "forecast" }), "moderate", "new", "7"],
    ["cancel", inputOf("jma_eew", { isCancel: true }), "moderate", "cancel", "5-"],
    ["second report", inputOf("cenc_eew", { ReportNum: 2, MaxIntensity: 6.2 }), "severe", "update", 6.2],
  ])("converts %s", (_name, input, severity, messageType, intensity) => {
    const record = testWarningOf(input, { eventId: "e", sourceName: "s", now: T0 });
    expect([record.severity, record.messageType, record.maximumIntensity, record.isTest, record.source?.id]).toEqual([
      severity,
      messageType,
      intensity,
      true,
      `test-${input.provider}`,
    ]);
  });

  it("converts times to UTC from the issuer's offset", () => {
    const record = testWarningOf(inputOf("cenc_eew"), { eventId: "e", sourceName: "s", now: T0 });
    expect([record.originAt, record.issuedAt]).toEqual(["2026-09-21T03:29:59.000Z", "2026-09-21T03:30:00.000Z"]);
  });

  it("makes the next report: number + 1, time now, id + 1 or time-number, flags cleared", () => {
    const later = T0 + 60_000;
    const jma = nextReportFields("jma_eew", { ...defaultFields("jma_eew", T0), isFinal: true, isCancel: true }, later);
    expect([jma.Serial, jma.AnnouncedTime, jma.isFinal, jma.isCancel]).toEqual([2, "2026-09-21 12:31:00", false, false]);
    expect(nextReportFields("sc_eew", defaultFields("sc_eew", T0), later).ID).toBe(T0 + 1);
    expect(nextReportFields("cq_eew", { ...defaultFields("cq_eew", T0), ID: "abc" }, later).ID).toBe(`${later}-2`);
  });

  it("moves a random report within its bounds and sets the JMA warning title from the intensity", () => {
    const up = randomNextFields("jma_eew", defaultFields("jma_eew", T0), T0, () => 1);
    expect([up.Magnitude, up.Depth, up.MaxIntensity, up.isWarn, up.Title]).toEqual([5.9, 15, "5強", true, "緊急地震速報（警報）"]);
    const down = randomNextFields("jma_eew", { ...defaultFields("jma_eew", T0), MaxIntensity: "0", Depth: 2 }, T0, () => 0);
    expect([down.Magnitude, down.Depth, down.MaxIntensity, down.isWarn, down.Title]).toEqual([5.1, 0, "0", false, "緊急地震速報（予報）"]);
  });

  it("keeps place, size and report in progress when the issuer changes", () => {
    const fields = { ...defaultFields("jma_eew", T0), Magnitude: 6.1, Hypocenter: "宮城県沖", Serial: 4 };
    const next = switchIssuer("jma_eew", fields, "cenc_eew", T0 + 5_000);
    expect([next.Magnitude, next.HypoCenter, next.ReportNum, next.OriginTime, next.ReportTime]).toEqual([
      6.1,
      "宮城県沖",
      4,
      "2026-09-21 11:29:59",
      "2026-09-21 11:30:00",
    ]);
    expect(issuerTime(T0, 8)).toBe("2026-09-21 11:30:00");
  });
});

describe("test host", () => {
  it("merges three sources into one card with the mean magnitude and joined names", () => {
    let n = 0;
    const values = [0.5, 0.5, 1, 0.5, 0.5, 0];
    const { host, cues } = hostWith({ random: () => values[n++ % values.length]! });
    host.run({ action: "generate", input: inputOf("jma_eew", {}, { sourceCount: 3 }) });
    const [event] = host.state().events;
    expect(event!.magnitude).toBe(5.5);
    expect(event!.sourceSummary).toBe("日本气象厅（JMA） + 日本气象厅（JMA） · 模拟来源 2 + 日本气象厅（JMA） · 模拟来源 3");
    expect(event!.record.rawSourceLabel).toBe(event!.sourceSummary);
    expect(event!.id).toMatch(/^manual-eew-\d+-1$/);
    expect(cues).toEqual(["eew-new"]);
  });

  it("takes the mean magnitude of sources that differ", () => {
    const { host } = hostWith({ random: () => 1 });
    host.run({ action: "generate", input: inputOf("cenc_eew", { Magnitude: 5 }, { sourceCount: 2 }) });
    // The second source lies 0.2 above the form.
    expect(host.state().events[0]!.magnitude).toBe(5.1);
  });

  it("refuses an edit whose report number is not higher", () => {
    const { host, cues } = hostWith();
    host.run({ action: "generate", input: inputOf("jma_eew") });
    const id = host.state().events[0]!.id;
    expect(() => host.run({ action: "update", eventId: id, input: inputOf("jma_eew", { Serial: 1 }) })).toThrow(REPORT_NOT_HIGHER);
    host.run({ action: "update", eventId: id, input: inputOf("jma_eew", { Serial: 2 }) });
    host.run({ action: "update", eventId: id, input: inputOf("jma_eew", { Serial: 3, MaxIntensity: "6弱" }) });
    expect(host.state().events[0]!.revision).toBe(3);
    expect(cues).toEqual(["eew-new", "eew-update", "eew-alert"]);
  });

  it("ends an event with final and cancel, refusing further reports", () => {
    const { host, cues } = hostWith();
    host.run({ action: "generate", input: inputOf("jma_eew") });
    host.run({ action: "generate", input: inputOf("cenc_eew") });
    const [jma, cenc] = host.state().events.map((event) => event.id);
    host.run({ action: "automatic", eventId: jma, enabled: true, intervalSeconds: 5 });
    host.run({ action: "final", eventId: jma });
    host.run({ action: "cancel", eventId: cenc });
    const [first, second] = host.state().events;
    expect([first!.isFinal, first!.revision, second!.cancelled, second!.isFinal]).toEqual([true, 2, true, true]);
    expect(host.state().autoUpdatingIds).toEqual([]);
    expect(() => host.run({ action: "random", eventId: jma })).toThrow("无效的测试操作");
    expect(cues).toEqual(["eew-new", "eew-new", "eew-final", "eew-cancel"]);
  });

  it.each([
    [0, 3_000],
    [120, 60_000],
    [0.2, 1_000],
    [7, 7_000],
  ])("automatic updates with interval %s run every %s ms", (intervalSeconds, every) => {
    const { host, advance } = hostWith();
    host.run({ action: "generate", input: inputOf("cenc_eew") });
    const id = host.state().events[0]!.id;
    host.run({ action: "automatic", eventId: id, enabled: true, intervalSeconds });
    const revisions: number[] = [];
    for (let second = 1; second <= 2 * (every / 1_000); second += 1) {
      advance(1_000);
      host.tick();
      revisions.push(host.state().events[0]!.revision);
    }
    const steps = revisions.map((revision, index) => (revision !== (revisions[index - 1] ?? 1) ? (index + 1) * 1_000 : 0)).filter(Boolean);
    expect(steps).toEqual([every, 2 * every]);
  });

  it.each([
    [{ enabled: "yes", intervalSeconds: 3 }],
    [{ enabled: true, intervalSeconds: Number.NaN }],
    [{ enabled: true }],
  ])("refuses automatic parameters %j", (parameters) => {
    const { host } = hostWith();
    expect(() => host.run({ action: "automatic", eventId: "x", ...parameters })).toThrow(translateText(INVALID_AUTOMATIC));
  });

  it("keeps six events, clears with a cancel cue, and refuses unknown actions", () => {
    const { host, cues, advance } = hostWith();
    for (let n = 0; n < 7; n += 1) {
      advance(1);
      host.run({ action: "generate", input: inputOf("cq_eew", { HypoCenter: `place ${n}` }) });
    }
    expect(host.state().events.map((event) => event.place)).toEqual(["place 1", "place 2", "place 3", "place 4", "place 5", "place 6"]);
    host.run({ action: "clear" });
    expect(host.state().events).toEqual([]);
    expect(cues.at(-1)).toBe("eew-cancel");
    expect(() => host.run({ action: "explode" })).toThrow(UNSUPPORTED_ACTION);
    expect(() => host.run("generate")).toThrow("无效的测试操作");
  });

  it("refuses disabled use and shows no events while disabled", () => {
    let enabled = true;
    const { host } = hostWith({ enabled: () => enabled });
    host.run({ action: "generate", input: inputOf("jma_eew") });
    enabled = false;
    expect(host.state().events).toEqual([]);
    expect(() => host.run({ action: "clear" })).toThrow("EEW 测试工具未启用");
  });

  it("picks a place on a ready map and answers without one", () => {
    expect(() => hostWith().host.run({ action: "pick-location" })).toThrow(MAP_NOT_READY);
    const picking: boolean[] = [];
    const opened = vi.fn();
    const { host, advance } = hostWith({
      map: { ready: () => true, setPicking: (value) => picking.push(value), setMarker: () => undefined },
      openWindow: opened,
    });
    host.run({ action: "pick-location" });
    expect(host.state().pickingLocation).toBe(true);
    host.mapClicked(38.1, 141.2);
    advance(100);
    host.mapClicked(10, 10);
    expect(host.state().pickedLocation).toEqual({ latitude: 38.1, longitude: 141.2, revision: 1 });
    expect([picking, opened.mock.calls.length]).toEqual([[true, false], 1]);
  });
});

describe("test places", () => {
  const japan = packAreaFile(JSON.parse(readFileSync(resolve(__dirname, "../../../public/map-data/japan-intensity-areas.json"), "utf8")));
  const areas = new IntensityAreaSet({ japan });
  const noGeocoding = { baseUrl: "http://127.0.0.1:9", token: null };

  it.each([
    [38.2682, 140.8694, "宮城県中部"],
    [35.4605, 140.3902, "千葉県北東部"],
    [0.5, -30.25, "0.500°N 30.250°W"],
    [95, 10, INVALID_COORDINATES],
  ])("names %s, %s", async (latitude, longitude, expected) => {
    expect(await namePlace(latitude, longitude, { areas: async () => areas, geocoding: noGeocoding })).toBe(expected);
  });

  it("falls back to the nearest area centre, then to the coordinates", async () => {
    const name = await namePlace(37.9, 142.6, { areas: async () => areas, geocoding: noGeocoding });
    expect(name).toMatch(/^.+附近（37\.900°N 142\.600°E）$/);
    expect(coordinateName(-12.3456, 45)).toBe("12.346°S 45.000°E");
  });

  it("asks the map service for a name with the public token", async () => {
    const urls: string[] = [];
    const fetcher = (async (url: string) => {
      urls.push(url);
      return new Response(JSON.stringify({ features: [{ place_name: "太平洋" }] }));
    }) as unknown as typeof fetch;
    const name = await namePlace(20, 160, { areas: async () => null, geocoding: { baseUrl: "http://127.0.0.1:9", token: "pk.x", fetcher } });
    expect(name).toBe("太平洋");
    expect(urls[0]).toBe(
      "http://127.0.0.1:9/geocoding/v5/mapbox.places/160,20.json?access_token=pk.x&language=zh-Hans&worldview=cn&types=locality%2Cplace%2Cdistrict%2Cregion%2Ccountry&limit=1",
    );
  });
});

describe("test tool labels", () => {
  afterEach(() => resetTextTables());

  // The form and the cards read the page's language; the message keeps the
  // place as the issuer writes it.
  it.each([
    ["zh-CN", "日本气象厅（JMA）", "四川省甘孜州泸定县"],
    ["zh-TW", "日本氣象廳（JMA）", "四川省甘孜州瀘定縣"],
    ["ja", "気象庁（JMA）", "四川省甘孜州瀘定県"],
    ["en", "Japan Meteorological Agency (JMA)", "Luding County, Garzê Prefecture, Sichuan"],
  ] as const)("%s", async (locale, issuerText, placeText) => {
    await loadLocale(locale);
    const luding = PRESET_PLACES.find((place) => place.name === "四川省甘孜州泸定县")!;
    expect(translateText(issuerOf("jma_eew")!.label)).toBe(issuerText);
    expect(translateText(luding.label)).toBe(placeText);
    const input: TestInput = { provider: "jma_eew", sourceCount: 1, fields: defaultFields("jma_eew", Date.UTC(2026, 8, 21, 3, 30)) };
    expect(testWarningOf(input, { eventId: "e", sourceName: "s", now: 0 })!.source.name).toBe(issuerText);
    expect(JSON.stringify(testMessage(input))).toContain('"Hypocenter":"千葉県北東部"');
  });

  it("gives every issuer and preset place its own text in every language", async () => {
    for (const locale of ["zh-CN", "zh-TW", "ja", "en"] as const) {
      await loadLocale(locale);
      const texts = [...TEST_ISSUERS.map((issuer) => issuer.label), ...PRESET_PLACES.map((place) => place.label)].map((key) => translateText(key));
      expect(new Set(texts).size, locale).toBe(texts.length);
    }
    resetTextTables();
    expect(PRESET_PLACES.map((place) => translateText(place.label))).toEqual(PRESET_PLACES.map((place) => place.name));
  });
});
