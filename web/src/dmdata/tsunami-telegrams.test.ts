import { DOMParser as XmlDomParser } from "@xmldom/xmldom";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { readDmdataReport } from "./report-reader";
import { bulletinInForce, readWaveHeight, TSUNAMI_GRADE_UNKNOWN, tsunamiLevel } from "./tsunami-telegrams";
import { delivery } from "./testing/jma-telegrams";
import { KIND, tsunamiItem, tsunamiObservationDelivery, tsunamiWarningDelivery } from "./testing/tsunami-telegrams";
import unknownHeights from "./testing/fixtures/vtse41-unknown-heights.xml?raw";

beforeAll(() => {
  vi.stubGlobal("DOMParser", XmlDomParser);
});

describe("tsunami bulletins", () => {
  it("grades by code and name, highest first, and leaves lifted areas out", () => {
    const report = readDmdataReport(
      tsunamiWarningDelivery(
        {
          items: [
            tsunamiItem("福島県", "250", KIND.forecast),
            tsunamiItem("岩手県", "210", KIND.warning),
            tsunamiItem("青森県太平洋沿岸", "201", KIND.watch),
            tsunamiItem("宮城県", "220", KIND.major, {
              height: { value: "10", description: "１０ｍ超" },
              condition: "ただちに津波来襲と予測",
            }),
            tsunamiItem("茨城県", "300", KIND.liftedWarning),
          ],
        },
        "b1",
      ),
    );
    expect(report.error).toBeNull();
    const bulletin = report.tsunami!;
    expect(bulletin).toMatchObject({ id: "dmdata:b1", source: "dmdata", noTsunami: false, cancelled: false, withdrawn: false });
    expect(bulletin.eventIds).toEqual(["20261214162955"]);
    expect(bulletin.issuedAt).toBe("2026-12-14T07:33:00.000Z");
    expect(bulletin.validUntil).toBe("2026-12-15T07:33:00.000Z");
    expect(bulletin.areas.map((area) => [area.name, area.grade])).toEqual([
      ["宮城県", "MajorWarning"],
      ["岩手県", "Warning"],
      ["青森県太平洋沿岸", "Watch"],
      ["福島県", "Forecast"],
    ]);
    expect(bulletin.areas[0]).toMatchObject({ height: "10m超", heightMeters: 10, immediate: true, condition: "ただちに津波来襲と予測" });
    expect(bulletin.areas[1]!.immediate).toBe(false);
    expect(tsunamiLevel(bulletin)).toBe(4);
  });

  it.each([
    ["a code alone", { kindName: "", kindCode: "52" }, "MajorWarning"],
    ["code 51", { kindName: "", kindCode: "51" }, "Warning"],
    ["code 62", { kindName: "", kindCode: "62" }, "Watch"],
    ["a name of 予報 with code 71", { kindName: "津波予報（若干の海面変動）", kindCode: "71" }, "Forecast"],
    ["the name before the code", { kindName: "大津波警報：発表", kindCode: "51" }, "MajorWarning"],
  ])("grades %s", (_label, kind, grade) => {
    const report = readDmdataReport(tsunamiWarningDelivery({ items: [tsunamiItem("宮城県", "220", kind)] }));
    expect(report.tsunami!.areas.map((area) => area.grade)).toEqual([grade]);
  });

  it("gives `cancelled` with no areas when every warning is lifted", () => {
    const report = readDmdataReport(
      tsunamiWarningDelivery({
        items: [tsunamiItem("宮城県", "220", KIND.liftedWarning), tsunamiItem("岩手県", "210", KIND.liftedWatch), tsunamiItem("福島県", "250", { kindName: "津波予報解除", kindCode: "99" })],
      }),
    );
    expect(report.tsunami).toMatchObject({ cancelled: true, noTsunami: false, areas: [] });
  });

  it("gives `noTsunami` only when no item has a tsunami", () => {
    const none = readDmdataReport(tsunamiWarningDelivery({ items: [tsunamiItem("宮城県", "220", KIND.none)] }));
    expect(none.tsunami).toMatchObject({ noTsunami: true, cancelled: false, areas: [] });
    const mixed = readDmdataReport(
      tsunamiWarningDelivery({ items: [tsunamiItem("宮城県", "220", KIND.none), tsunamiItem("岩手県", "210", KIND.watch)] }),
    );
    expect(mixed.tsunami).toMatchObject({ noTsunami: false, cancelled: false });
  });

  it("fails an item of no grade and keeps the bulletin in force", () => {
    const previous = readDmdataReport(tsunamiWarningDelivery({ items: [tsunamiItem("宮城県", "220", KIND.warning)] })).tsunami!;
    const report = readDmdataReport(
      tsunamiWarningDelivery({ items: [tsunamiItem("宮城県", "220", { kindName: "不明な区分", kindCode: "99" })] }),
    );
    expect(report.error).toBe(TSUNAMI_GRADE_UNKNOWN);
    expect(report.tsunami).toBeUndefined();
    expect(bulletinInForce(previous, report)).toBe(previous);
  });

  it("marks a cancelled telegram as withdrawn and skips tests", () => {
    const withdrawn = readDmdataReport(tsunamiWarningDelivery({ infoType: "取消" }));
    expect(withdrawn.tsunami).toMatchObject({ withdrawn: true, cancelled: false, areas: [] });
    const drill = readDmdataReport(tsunamiWarningDelivery({ status: "訓練" }));
    expect(drill.tsunami).toBeUndefined();
  });

  it("makes the whole telegram unusable when an item has no area name", () => {
    const report = readDmdataReport(tsunamiWarningDelivery({ items: [tsunamiItem("", "220", KIND.watch)] }));
    expect(report.tsunami).toBeUndefined();
  });
});

describe("heights JMA cannot give", () => {
  it("reads a NaN height as its condition, with no metres, in the bulletin and the fields", () => {
    const report = readDmdataReport(delivery({ type: "VTSE41", xml: unknownHeights, id: "major" }));
    expect(report.error).toBeNull();
    expect(report.tsunami!.areas.map((area) => [area.name, area.grade, area.height, area.heightMeters])).toEqual([
      ["宮城県", "MajorWarning", "10m以上", 10],
      ["岩手県", "MajorWarning", "6m", 6],
      ["茨城県", "MajorWarning", "不明", null],
      ["千葉県九十九里・外房", "MajorWarning", "不明", null],
      ["伊豆諸島", "Warning", "不明", null],
      ["北海道日本海沿岸南部", "Watch", "不明", null],
    ]);
    expect(report.tsunami!.areas[2]!.arrivalTime).toBe("2011-03-11T06:30:00.000Z");
    const heights = report.fields.filter((field) => field.label.endsWith("波高")).map((field) => field.value);
    expect(heights).toEqual(["10 m", "6 m", "不明", "不明", "不明", "不明"]);
  });

  it.each([
    ["NaN with its condition", '<TsunamiHeight unit="m" condition="不明" description="">NaN</TsunamiHeight>', "", null, "不明"],
    ["Infinity", '<TsunamiHeight unit="m">Infinity</TsunamiHeight>', "", null, ""],
    ["a plain number", '<TsunamiHeight unit="m">0.3</TsunamiHeight>', "0.3 m", 0.3, ""],
  ])("reads a wave height of %s", (_label, height, text, meters, condition) => {
    const element = new XmlDomParser().parseFromString(`<MaxHeight>${height}</MaxHeight>`, "text/xml").documentElement;
    expect(readWaveHeight(element as unknown as Element)).toMatchObject({ height: text, meters, condition });
  });
});

describe("tsunami details", () => {
  it("reads observed stations and estimates with their wave readings", () => {
    const report = readDmdataReport(tsunamiObservationDelivery("d1"));
    const details = report.tsunamiDetails!;
    expect(details).toMatchObject({ id: "dmdata:d1", type: "VTSE51", withdrawn: false, eventIds: ["20261214162955"] });
    expect(details.observations.map((station) => [station.name, station.code, station.area, station.offshore])).toEqual([
      ["石巻市鮎川", "22201", "宮城県", false],
      ["仙台港", "22202", "宮城県", false],
    ]);
    expect(details.observations[0]!.observation.first).toMatchObject({
      time: "2026-12-14T07:45:00.000Z",
      initial: "押し",
      height: "",
    });
    expect(details.observations[0]!.observation.maximum).toEqual({
      time: "2026-12-14T07:48:00.000Z",
      height: "0.3m",
      meters: 0.3,
      condition: "上昇中",
      status: "",
      initial: "",
      rising: true,
      over: false,
      revise: "",
    });
    expect(details.observations[1]!.observation.maximum).toMatchObject({ status: "欠測", condition: "欠測", meters: null });
    expect(details.estimates).toEqual([
      expect.objectContaining({ code: "2201", name: "宮城県沖", maximum: expect.objectContaining({ height: "1m超", over: true, meters: 1 }) }),
    ]);
    expect(report.tsunami).toBeUndefined();
  });

  it("marks VTSE52 stations offshore", () => {
    const report = readDmdataReport(tsunamiObservationDelivery(undefined, "VTSE52"));
    expect(report.tsunamiDetails!.observations.every((station) => station.offshore)).toBe(true);
  });
});
