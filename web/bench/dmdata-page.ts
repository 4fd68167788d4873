// Runs inside Chromium: what a DMDATA telegram costs the page.
// - A 1,000,000-cell estimated intensity grid (IXAC41) from its Base64 text:
//   decoded and drawn, against the floor of any reader (Base64 decoding plus a
//   typed-array copy of the bytes).
// - A 30 KB VXSE53 read into its report, against DOMParser alone.
import { base64Bytes } from "@/dmdata/grid-assembler";
import { drawIntensityGrid } from "@/dmdata/grid-drawing";
import { decodeIntensityGrid } from "@/dmdata/intensity-grid";
import { readDmdataReport } from "@/dmdata/report-reader";
import { base64Of, encodeGridFile, manyCellMeshes } from "@/dmdata/testing/bufr-encoder";
import { delivery, VXSE53_XML } from "@/dmdata/testing/jma-telegrams";

export interface DmdataBenchResult {
  gridCells: number;
  gridFileBytes: number;
  gridDecodeMs: number;
  gridDrawMs: number;
  gridBaselineMs: number;
  gridRatio: number;
  xmlBytes: number;
  readMs: number;
  parseMs: number;
  readRatio: number;
  checksum: number;
}

const GRID_CELLS = 1_000_000;
const GRID_ROUNDS = 5;
const XML_ROUNDS = 200;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

// The fixture grown to about 30 KB with more stations of the same shape.
function largeVxse53(): string {
  const station = (i: number) =>
    `<City>\n<Name>観測市${i}</Name>\n<Code>${1310000 + i}</Code>\n<MaxInt>3</MaxInt>\n<IntensityStation>\n<Name>観測市${i}観測点＊</Name>\n<Code>${1310000 + i}0</Code>\n<Int>3</Int>\n</IntensityStation>\n</City>\n`;
  const bytes = (text: string) => new TextEncoder().encode(text).length;
  const base = bytes(VXSE53_XML);
  let extra = "";
  for (let i = 0; base + bytes(extra) < 30_000; i++) extra += station(i);
  return VXSE53_XML.replace("</Area>\n</Pref>\n</Observation>", `${extra}</Area>\n</Pref>\n</Observation>`);
}

function run(): DmdataBenchResult {
  let checksum = 0;
  const file = encodeGridFile({ meshes: manyCellMeshes(GRID_CELLS) });
  const text = base64Of(file);
  const canvas = document.createElement("canvas");
  canvas.style.width = "960px";
  document.body.append(canvas);

  const baseline: number[] = [];
  const decode: number[] = [];
  const draw: number[] = [];
  for (let round = 0; round < GRID_ROUNDS; round++) {
    let start = performance.now();
    const bytes = base64Bytes(text);
    const copy = new Uint8Array(bytes.length);
    copy.set(bytes);
    baseline.push(performance.now() - start);
    checksum += copy[copy.length - 5]!;

    start = performance.now();
    const grid = decodeIntensityGrid(base64Bytes(text));
    decode.push(performance.now() - start);
    start = performance.now();
    drawIntensityGrid(canvas, grid, 960, 1);
    // Reading one pixel makes the canvas finish its drawing.
    checksum += canvas.getContext("2d")!.getImageData(0, 0, 1, 1).data[0]!;
    draw.push(performance.now() - start);
    checksum += grid.cells.length;
  }

  const xml = largeVxse53();
  const telegram = delivery({ id: "bench", xml });
  const read: number[] = [];
  const parse: number[] = [];
  for (let round = 0; round < XML_ROUNDS; round++) {
    let start = performance.now();
    const document = new DOMParser().parseFromString(xml, "text/xml");
    parse.push(performance.now() - start);
    checksum += document.documentElement.childNodes.length;
    start = performance.now();
    const report = readDmdataReport(telegram);
    read.push(performance.now() - start);
    checksum += report.fields.length;
  }

  const gridDecodeMs = median(decode);
  const gridDrawMs = median(draw);
  const gridBaselineMs = median(baseline);
  const readMs = median(read);
  const parseMs = median(parse);
  return {
    gridCells: GRID_CELLS,
    gridFileBytes: file.length,
    gridDecodeMs,
    gridDrawMs,
    gridBaselineMs,
    gridRatio: (gridDecodeMs + gridDrawMs) / gridBaselineMs,
    xmlBytes: new TextEncoder().encode(xml).length,
    readMs,
    parseMs,
    readRatio: readMs / parseMs,
    checksum,
  };
}

const output = document.querySelector("#result")!;
setTimeout(() => {
  try {
    output.textContent = JSON.stringify(run());
    output.setAttribute("data-state", "done");
  } catch (error) {
    output.textContent = String(error instanceof Error ? error.stack : error);
    output.setAttribute("data-state", "failed");
  }
}, 0);
