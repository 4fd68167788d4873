import { beforeEach, describe, expect, it } from "vitest";
import { GroundMotionError } from "../../../../../local-api/ground-motion-records";
import { importedGroundMotion, normaliseHeader, parseImportFile, parseImportText } from "./ground-motion-import";

const HEADER = "发震时刻,震中纬度,震中经度,台网代码,台站编码,台站名称,台站纬度,台站经度,仪器烈度,PGA(cm/s²),PGV(cm/s),场地标签";
const ROW = "2024-01-05 03:04:05,30.5,103,SC,51WCW,卧龙,31,103.2,6.2,120.5,8.25,II";

function failure(run: () => unknown): [string, Readonly<Record<string, unknown>>] | "ok" {
  try {
    run();
  } catch (error) {
    if (error instanceof GroundMotionError) return [error.key, error.parameters];
    throw error;
  }
  return "ok";
}

describe("header names", () => {
  it.each([
    ["PGA(cm/s²)", "pga"],
    ["总峰值加速度PGA（cm/s²）", "总峰值加速度pga"],
    ["Station_Latitude [°]", "stationlatitude"],
    [" Occurred At ", "occurredat"],
  ])("%s compares as %s", (name, normalised) => {
    expect(normaliseHeader(name)).toBe(normalised);
  });
});

describe("import", () => {
  beforeEach(() => importedGroundMotion.clear());

  it("accepts a PGA(cm/s²) header as the PGA column", () => {
    const [record] = parseImportText(`${HEADER}\n${ROW}\n`);
    expect([record!.pga, record!.pgv, record!.origin, record!.stationName]).toEqual([120.5, 8.25, "import", "卧龙"]);
  });

  it("drops a byte-order mark, reads tabs, CRLF, quotes with delimiters and doubled quotes, skips blank lines", () => {
    const tsv = `\uFEFF${HEADER.replaceAll(",", "\t")}\r\n\r\n${ROW.replaceAll(",", "\t").replace("卧龙", '"卧""龙""\t站"')}\r\n`;
    const records = parseImportText(tsv);
    expect(records.map((record) => record.stationName)).toEqual(['卧"龙"\t站']);
    const csv = `${HEADER}\n${ROW.replace("卧龙", '"卧, 龙"')}`;
    expect(parseImportText(csv)[0]!.stationName).toBe("卧, 龙");
  });

  it.each([
    ["", ["groundMotion.importNeedsHeader", {}]],
    [`${HEADER}\n`, ["groundMotion.importNeedsHeader", {}]],
    [`${HEADER}\n${ROW.replace("卧龙", '"卧龙')}`, ["groundMotion.importQuotes", {}]],
    [`${HEADER}\n${ROW.replace("卧龙", '卧"龙')}`, ["groundMotion.importQuotes", {}]],
    [`${HEADER.replace("台站纬度", "纬度X")}\n${ROW}`, ["groundMotion.importMissingColumn", { name: "台站纬度" }]],
    [`${HEADER}\n${ROW}\n\n${ROW.replace("03:04:05", "03:04")}`, ["groundMotion.importRow", { row: 4, message: "groundMotion.timeNeedsSeconds", parameters: {} }]],
    [`${HEADER}\n${ROW.replace("31,103.2", ",")}`, ["groundMotion.importNoCoordinates", {}]],
  ])("refuses %j", (text, expected) => {
    expect(failure(() => parseImportText(text))).toEqual(expected);
  });

  it("takes 40,000 records and refuses 40,001", () => {
    const rows = (count: number) => `${HEADER}\n${Array.from({ length: count }, (_, i) => ROW.replace("51WCW", `S${i}`)).join("\n")}`;
    expect(parseImportText(rows(40_000))).toHaveLength(40_000);
    expect(failure(() => parseImportText(rows(40_001)))).toEqual(["groundMotion.importTooMany", {}]);
  });

  it("refuses a file over 16 MiB before reading it", async () => {
    const big = new Blob([new Uint8Array(16 * 1024 * 1024 + 1)]);
    await expect(parseImportFile(big)).rejects.toMatchObject({ key: "groundMotion.importTooLarge" });
    const small = new Blob([new TextEncoder().encode(`\uFEFF${HEADER}\n${ROW}`)]);
    expect(await parseImportFile(small)).toHaveLength(1);
  });

  it("keeps at most 40,000 imported records in a session until cleared", () => {
    const one = parseImportText(`${HEADER}\n${ROW}`);
    importedGroundMotion.add(new Array(39_999).fill(one[0]));
    importedGroundMotion.add(one);
    expect(failure(() => importedGroundMotion.add(one))).toEqual(["groundMotion.importSessionFull", {}]);
    importedGroundMotion.clear();
    expect(importedGroundMotion.all()).toHaveLength(0);
  });
});
