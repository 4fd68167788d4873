import { DOMParser as XmlDomParser } from "@xmldom/xmldom";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { simplifiedFailure } from "@/i18n/testing/simplified-failure";
import { parseCoordinate, readDmdataReport } from "./report-reader";
import { delivery, eewDelivery, VXSE53_XML } from "./testing/jma-telegrams";

beforeAll(() => {
  vi.stubGlobal("DOMParser", XmlDomParser);
});

describe("reading a telegram", () => {
  it("reads a VXSE53 into its head, intensity summary, observations and catalogue entry", () => {
    const report = readDmdataReport(delivery({ id: "t53" }));
    expect(report.error).toBeNull();
    expect(report.title).toBe("震源与震度信息");
    expect(report.originalTitle).toBe("震源・震度情報");
    expect([report.eventId, report.serial, report.issuedAt]).toEqual(["20261214162955", "1", "2026-12-14T07:35:00.000Z"]);
    expect([report.test, report.cancelled, report.correction]).toEqual([false, false, false]);
    expect(report.headline).toBe("１４日１６時２９分ころ、地震がありました。");
    expect(report.narrative).toEqual(["この地震による津波の心配はありません。", "＊印は気象庁以外の震度観測点についての情報です。"]);
    expect(report.intensitySummary).toMatchObject({ mode: "observed", maximum: "5-", longPeriod: "未知", openMaximum: false });
    expect(report.intensitySummary!.areas.map((area) => [area.name, area.code, area.intensity])).toEqual([
      ["千葉県北西部", "341", "5-"],
      ["東京都２３区", "350", "4"],
    ]);
    expect(report.observations.map((station) => [station.name, station.code, station.intensity])).toEqual([
      ["千葉中央区中央港＊", "1210130", "5-"],
      ["船橋市湊町＊", "1220430", "4"],
      ["東京江東区東陽＊", "1310832", "4"],
    ]);
    expect(report.observations[0]!.values).toEqual([{ label: "震度", value: "5-" }]);
    expect(report.catalogue).toMatchObject({
      id: "dmdata:20261214162955",
      source: "jma",
      sourceLabel: "日本气象厅 · dmdata",
      status: "reviewed",
      occurredAt: "2026-12-14T07:29:55.000Z",
      latitude: 35.7,
      longitude: 140.1,
      depthKm: 70,
      magnitude: 5.8,
      place: "千葉県北西部",
      intensity: "5-",
      intensityScale: "jma",
      tsunamiInfo: "この地震による津波の心配はありません。",
      updatedAt: "2026-12-14T07:35:00.000Z",
      revisionKey: "t53",
    });
  });

  it("flattens the body into labelled fields", () => {
    const fields = readDmdataReport(delivery()).fields;
    const find = (label: string) => fields.find((field) => field.label === label)?.value;
    expect(find("Earthquake · 发震时刻")).toBe("2026-12-14T16:29:55+09:00");
    expect(find("Earthquake · Hypocenter · 千葉県北西部 · 位置")).toBe("+35.7+140.1-70000/");
    expect(find("Earthquake · Hypocenter · 千葉県北西部 · 代码")).toBe("341");
    expect(find("Earthquake · 震级")).toBe("5.8");
    expect(find("震度 · Observation · 東京都 · 東京都２３区 · 最大震度")).toBe("4");
    expect(find("震度 · Observation · 千葉県 · 千葉県北西部 · City · IntensityStation · 震度")).toBe("5-");
  });

  it.each([
    ["an internal DTD", '<?xml version="1.0"?><!DOCTYPE Report [<!ENTITY x "y">]><Report/>', "电文包含不支持的 XML 声明"],
    ["an entity declaration alone", '<Report><!ENTITY x "y"></Report>', "电文包含不支持的 XML 声明"],
    ["another root", "<Data><Head/></Data>", "电文格式不完整，原文已保留"],
    ["a broken document", "<Report><Head></Report>", "电文格式不完整，原文已保留"],
  ])("refuses %s", (_, xml, text) => {
    const report = readDmdataReport(delivery({ xml }));
    expect(simplifiedFailure(report.error)).toBe(text);
    expect(report.delivery.body).toBe(xml);
  });

  it("reads the formats other than XML", () => {
    const drill = readDmdataReport(delivery({ type: "VZSE40", format: "a/n", body: "これは訓練です。" }));
    expect([drill.test, drill.narrative, drill.error]).toEqual([true, ["これは訓練です。"], null]);
    expect(readDmdataReport(delivery({ format: "a/n", body: "TEST MESSAGE" })).test).toBe(true);
    expect(readDmdataReport(delivery({ format: "a/n", body: "CONTESTED" })).test).toBe(false);
    const unknown = readDmdataReport(delivery({ format: "json" as never, body: "{}" }));
    expect(simplifiedFailure(unknown.error)).toBe("未知数据格式，原文已保留");
  });

  it("reads an early-warning forecast with an open maximum", () => {
    const report = readDmdataReport(
      eewDelivery({
        type: "VXSE45",
        maximumFrom: "6弱",
        maximumTo: "over",
        areas: [
          { name: "千葉県北西部", code: "341", from: "6弱", to: "6強" },
          { name: "東京都２３区", code: "350", from: "5強", to: "over" },
        ],
      }),
    );
    expect(report.intensitySummary).toMatchObject({ mode: "forecast", maximum: "6- 以上", openMaximum: true });
    expect(report.intensitySummary!.areas.map((area) => [area.intensity, area.forecastGrade, area.warning])).toEqual([
      ["6-～6+", "6+", "緊急地震速報（警報）"],
      ["5+ 以上", "5+", "緊急地震速報（警報）"],
    ]);
    expect(report.catalogue).toBeNull();
  });

  it("marks drills, cancels and corrections from the head", () => {
    expect(readDmdataReport(eewDelivery({ status: "訓練" })).test).toBe(true);
    expect(readDmdataReport(eewDelivery({ type: "VXSE43", infoType: "取消" })).cancelled).toBe(true);
    expect(readDmdataReport(eewDelivery({ infoType: "訂正" })).correction).toBe(true);
    expect(readDmdataReport(delivery({ type: "VXSE42", xml: VXSE53_XML })).test).toBe(true);
  });

  it("reads units, conditions and period bands into field values and labels", () => {
    const xml = `<Report xmlns="http://xml.kishou.go.jp/jmaxml1/"><Head xmlns="http://xml.kishou.go.jp/jmaxml1/informationBasis1/"><Title>t</Title></Head><Body xmlns="http://xml.kishou.go.jp/jmaxml1/body/seismology1/"><Station><Name>A</Name><Code>1</Code><Sva unit="cm/s" PeriodicBand="3" PeriodUnit="秒">12.5</Sva><MaxHeight condition="欠測"/><Accuracy><Epicenter rank="2" rank2="3"/></Accuracy></Station></Body></Report>`;
    const report = readDmdataReport(delivery({ type: "VXSE62", xml }));
    expect(report.fields).toEqual([
      { label: "A · 名称", value: "A" },
      { label: "A · 代码", value: "1" },
      { label: "A · 绝对速度响应谱（3秒）", value: "12.5 cm/s" },
      { label: "A · 最大波", value: "欠測" },
      { label: "A · 精度 · 震中精度", value: "2，3" },
    ]);
  });

  it.each([
    ["+35.7+139.8-10000/", { latitude: 35.7, longitude: 139.8, depthMeters: -10000 }],
    ["-12.5+170.25/", { latitude: -12.5, longitude: 170.25, depthMeters: null }],
    ["+95.0+139.8/", null],
    ["", null],
  ])("reads the coordinate %j", (text, expected) => {
    expect(parseCoordinate(text)).toEqual(expected);
  });

  it("gives a very shallow focus a depth of 0", () => {
    const xml = VXSE53_XML.replace("深さ　７０ｋｍ", "ごく浅い").replace("-70000/", "+0/");
    expect(readDmdataReport(delivery({ xml })).catalogue).toMatchObject({ depthKm: 0, depthCondition: "very-shallow" });
  });
});
