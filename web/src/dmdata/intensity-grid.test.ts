import { describe, expect, it } from "vitest";
import { simplifiedFailure } from "@/i18n/testing/simplified-failure";
import { createGridAssembler } from "./grid-assembler";
import { decodeIntensityGrid, GRID_TEMPLATE, gridCellColor } from "./intensity-grid";
import { base64Of, encodeGridFile, EXAMPLE_MESH, manyCellMeshes } from "./testing/bufr-encoder";
import { delivery } from "./testing/jma-telegrams";

function failure(bytes: Uint8Array): string {
  try {
    decodeIntensityGrid(bytes);
  } catch (reason) {
    return (reason as Error).message;
  }
  return "decoded";
}

describe("decoding an estimated-intensity grid", () => {
  it.each([
    [3, false],
    [3, true],
    [4, false],
    [4, true],
  ] as const)("reads one cell from edition %i (extended %s)", (edition, extended) => {
    const grid = decodeIntensityGrid(encodeGridFile({ edition, extended, meshes: [EXAMPLE_MESH], optionalSection: extended }));
    expect([...grid.cells]).toEqual([1_120_513_698]);
    expect([...grid.intensities]).toEqual([45]);
    expect(grid.bounds[0]).toBeCloseTo(139.70625, 9);
    expect(grid.bounds[1]).toBeCloseTo(35.61875, 9);
    expect(grid.bounds[2]).toBeCloseTo(139.709375, 9);
    expect(grid.bounds[3]).toBeCloseTo(35.620833, 6);
    expect(gridCellColor(grid.intensities[0]!)).toBe("#e3a518");
    expect(grid).toMatchObject({ originAt: "2026-12-14T07:29:00.000Z", latitude: 35.7, longitude: 140.1, depthKm: 70, magnitude: 5.8, test: false });
    expect(grid.cells).toBeInstanceOf(Uint32Array);
    expect(grid.intensities).toBeInstanceOf(Uint8Array);
  });

  it("reads all-ones fields as missing and skips the intensity ranges", () => {
    const grid = decodeIntensityGrid(
      encodeGridFile({ meshes: [EXAMPLE_MESH], latitude: null, longitude: null, depthKm: null, magnitude: null, ranges: 3, test: true }),
    );
    expect(grid).toMatchObject({ latitude: null, longitude: null, depthKm: null, magnitude: null, test: true });
    expect(grid.cells).toHaveLength(1);
  });

  it("leaves a gap for intensity code 127", () => {
    const mesh = { ...EXAMPLE_MESH, thirds: [{ e: 4, f: 6, cells: [{ q1: 1, q2: 1, code: 127 }, { q1: 2, q2: 3, code: 45 }] }] };
    expect([...decodeIntensityGrid(encodeGridFile({ meshes: [mesh] })).cells]).toEqual([1_120_513_698]);
    const gapOnly = { ...EXAMPLE_MESH, thirds: [{ e: 4, f: 6, cells: [{ q1: 1, q2: 1, code: 127 }] }] };
    expect(failure(encodeGridFile({ meshes: [gapOnly] }))).toBe("本报没有可显示的推计震度网格");
  });

  const changed = [...GRID_TEMPLATE];
  changed[5] = 15363;
  const withCell = (parts: Parameters<typeof encodeGridFile>[0]) => encodeGridFile({ meshes: [EXAMPLE_MESH], ...parts });
  it.each([
    ["a changed descriptor", withCell({ descriptors: changed }), "尚未支持此推计震度模板，原文已保留"],
    ["a short file", withCell({}).slice(0, 40), "BUFR 数据不完整"],
    ["a wrong length", (() => { const b = withCell({}); b[6] = (b[6]! + 1) & 0xff; return b; })(), "BUFR 数据不完整"],
    ["edition 2", (() => { const b = withCell({}); b[7] = 2; return b; })(), "尚未支持此 BUFR 版本"],
    ["too many ranges", withCell({ ranges: 11 }), "BUFR 震度范围无效"],
    ["month 13", withCell({ origin: { year: 2026, month: 13, day: 1, hour: 0, minute: 0 } }), "BUFR 地震时间无效"],
    ["a first-level code of 90", encodeGridFile({ meshes: [{ ...EXAMPLE_MESH, a: 90 }] }), "BUFR 网格编号无效"],
    ["a quarter code of 5", encodeGridFile({ meshes: [{ ...EXAMPLE_MESH, thirds: [{ e: 1, f: 1, cells: [{ q1: 5, q2: 1, code: 10 }] }] }] }), "BUFR 四分之一网格编号无效"],
  ])("refuses %s", (_, bytes, text) => {
    expect(failure(bytes)).toBe(text);
  });

  it("refuses a mesh count that runs past the data", () => {
    expect(failure(withCell({ meshCount: 3 }))).toBe("BUFR 网格数据截断");
  });

  it("reads a large grid", () => {
    const grid = decodeIntensityGrid(encodeGridFile({ meshes: manyCellMeshes(20_000) }));
    expect(grid.cells).toHaveLength(20_000);
    expect(grid.bounds[0]).toBeLessThan(grid.bounds[2]);
  });
});

describe("assembling the fragments", () => {
  const file = encodeGridFile({ meshes: manyCellMeshes(600) });
  const third = Math.ceil(file.length / 3);
  const parts = [file.slice(0, third), file.slice(third, 2 * third), file.slice(2 * third)];
  const fragment = (index: number, bytes = parts[index]!, time = "2026-12-14T07:40:00Z") =>
    delivery({
      type: "IXAC41",
      format: "binary",
      body: base64Of(bytes),
      head: { type: "IXAC41", author: "気象庁", time, test: false, designation: index === 0 ? null : `RR${String.fromCharCode(64 + index)}` },
    });

  it("stays pending on RRA and RRB alone and decodes once the first part arrives", () => {
    const assembler = createGridAssembler();
    expect(assembler.ingest(fragment(1), 0)).toEqual({ grid: null, pending: true, error: null });
    expect(assembler.ingest(fragment(2), 1)).toEqual({ grid: null, pending: true, error: null });
    const done = assembler.ingest(fragment(0), 2);
    expect(done.error).toBeNull();
    expect(done.grid!.cells).toHaveLength(600);
  });

  it("accepts a part resent with the same bytes and fails on other bytes", () => {
    const assembler = createGridAssembler();
    expect(assembler.ingest(fragment(1), 0).pending).toBe(true);
    expect(assembler.ingest(fragment(1), 0).pending).toBe(true);
    const other = parts[1]!.slice();
    other[0] = other[0]! ^ 0xff;
    const failed = assembler.ingest(fragment(1, other), 0);
    expect([failed.grid, failed.pending, simplifiedFailure(failed.error)]).toEqual([null, false, "推计震度分片冲突"]);
    // The failed group is gone: the next fragment starts afresh.
    expect(assembler.ingest(fragment(0), 0).pending).toBe(true);
  });

  it.each([
    ["no time", { time: "" }, "推计震度分片缺少标识"],
    ["an unknown designation", { designation: "RRY" }, "推计震度分片标识未知"],
  ])("refuses a fragment with %s", (_, head, text) => {
    const telegram = fragment(0);
    telegram.head = { ...telegram.head, ...head };
    expect(simplifiedFailure(createGridAssembler().ingest(telegram, 0).error)).toBe(text);
  });

  it("checks the header and the total length", () => {
    const assembler = createGridAssembler();
    expect(simplifiedFailure(assembler.ingest(fragment(0, Uint8Array.from([1, 2, 3, 4, 5, 6, 7, 8])), 0).error)).toBe("推计震度文件头无效");
    const longer = new Uint8Array(parts[2]!.length + 5);
    longer.set(parts[2]!);
    assembler.ingest(fragment(1), 0);
    assembler.ingest(fragment(2, longer), 0);
    expect(simplifiedFailure(assembler.ingest(fragment(0), 0).error)).toBe("推计震度分片总长度不符");
  });

  it("drops groups after ten minutes and keeps four", () => {
    const assembler = createGridAssembler();
    assembler.ingest(fragment(1), 0);
    assembler.ingest(fragment(2), 0);
    expect(assembler.ingest(fragment(0), 600_001).pending).toBe(true);
    const fresh = createGridAssembler();
    fresh.ingest(fragment(1), 0);
    fresh.ingest(fragment(2), 0);
    for (let i = 0; i < 4; i++) fresh.ingest(fragment(1, parts[1], `2026-12-14T08:0${i}:00Z`), 0);
    expect(fresh.ingest(fragment(0), 0).pending).toBe(true);
  });
});
