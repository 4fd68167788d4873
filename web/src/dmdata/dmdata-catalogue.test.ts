import { DOMParser as XmlDomParser } from "@xmldom/xmldom";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { buildDmdataCatalogue, mergeWithJmaCatalogue } from "./dmdata-catalogue";
import { readDmdataReport } from "./report-reader";
import { delivery, VXSE53_XML } from "./testing/jma-telegrams";

beforeAll(() => vi.stubGlobal("DOMParser", XmlDomParser));

// A VXSE51 (intensities only, no hypocentre) of the fixture's event.
const VXSE51_XML = VXSE53_XML.replace("<Title>震源・震度情報</Title>", "<Title>震度速報</Title>")
  .replace("<ReportDateTime>2026-12-14T16:35:00+09:00</ReportDateTime>", "<ReportDateTime>2026-12-14T16:31:00+09:00</ReportDateTime>")
  .replace(/<Earthquake>[\s\S]*<\/Earthquake>/, "");
// A VXSE52 (hypocentre only) issued after it.
const VXSE52_XML = VXSE53_XML.replace("<ReportDateTime>2026-12-14T16:35:00+09:00</ReportDateTime>", "<ReportDateTime>2026-12-14T16:33:00+09:00</ReportDateTime>")
  .replace(/<Intensity>[\s\S]*<\/Intensity>/, "");

const read = (id: string, type: string, xml: string) => readDmdataReport(delivery({ id, type, xml }));

describe("the telegrams' catalogue", () => {
  it("builds one entry per event and keeps the intensities a later telegram lacks", () => {
    const entries = buildDmdataCatalogue([read("v52", "VXSE52", VXSE52_XML), read("v51", "VXSE51", VXSE51_XML)]);
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ id: "dmdata:20261214162955", intensity: "5-", revisionKey: "v52", magnitude: 5.8 });
    expect(entries[0]!.intensityAreas).toEqual([
      { name: "千葉県北西部", intensity: "5-" },
      { name: "東京都２３区", intensity: "4" },
    ]);
  });

  it("takes the newest telegram of each type and drops a cancelled event type", () => {
    const cancelled = VXSE53_XML.replace("<InfoType>発表</InfoType>", "<InfoType>取消</InfoType>").replace(
      "<ReportDateTime>2026-12-14T16:35:00+09:00</ReportDateTime>",
      "<ReportDateTime>2026-12-14T16:40:00+09:00</ReportDateTime>",
    );
    expect(buildDmdataCatalogue([read("a", "VXSE53", VXSE53_XML), read("b", "VXSE53", cancelled)])).toEqual([]);
  });

  it("replaces a JMA report of the same event unless that was updated later, under the JMA id", () => {
    const [entry] = buildDmdataCatalogue([read("v53", "VXSE53", VXSE53_XML)]);
    const older = { id: "jma-1", sourceEventId: "20261214162955", updatedAt: "2026-12-14T07:33:00Z", place: "old" };
    const newer = { ...older, updatedAt: "2026-12-14T07:40:00Z" };
    const other = { id: "jma-2", sourceEventId: "20261201000000", updatedAt: null, place: "other" };
    const merged = mergeWithJmaCatalogue([older, other], [entry!]);
    expect(merged.map((report) => [report.id, report.place])).toEqual([
      ["jma-1", "千葉県北西部"],
      ["jma-2", "other"],
    ]);
    expect(mergeWithJmaCatalogue([newer], [entry!])).toEqual([newer]);
  });
});
