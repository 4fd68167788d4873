// Reading the user's CSV/TSV files of strong-motion records. A file is read
// whole (at most 16 MiB); its header names the columns (aliases below), and
// each row becomes a record of origin "import". Imported records stay for the
// application run only, at most 40,000 in all.

import { FIELD, FIELD_COUNT, GroundMotionError, hasStationCoordinates, recordFromFields, type GroundMotionRecord } from "../../../../../local-api/ground-motion-records";

const IMPORT_BYTE_LIMIT = 16 * 1024 * 1024;
const IMPORT_RECORD_LIMIT = 40_000;

// Header aliases, after normalisation, by field position. The first alias names the column in messages.
const ALIASES: ReadonlyArray<readonly [number, readonly string[]]> = [
  [FIELD.officialEventId, ["事件编号", "eventid"]],
  [FIELD.time, ["发震时刻", "发震时间", "time", "occurredat"]],
  [FIELD.latitude, ["震中纬度", "eventlatitude"]],
  [FIELD.longitude, ["震中经度", "eventlongitude"]],
  [FIELD.depth, ["深度", "震源深度", "depth"]],
  [FIELD.place, ["发震地点", "地点", "location"]],
  [FIELD.magnitude, ["震级", "magnitude"]],
  [FIELD.network, ["台网代码", "network"]],
  [FIELD.station, ["台站编码", "台站代码", "station"]],
  [FIELD.stationName, ["台站名称", "stationname"]],
  [FIELD.stationLatitude, ["台站纬度", "stationlatitude"]],
  [FIELD.stationLongitude, ["台站经度", "stationlongitude"]],
  [FIELD.distance, ["震中距", "distance"]],
  [FIELD.intensity, ["仪器烈度", "intensity"]],
  [FIELD.pga, ["pga", "总峰值加速度pga", "总峰值加速度", "最大峰值加速度pga"]],
  [FIELD.pgv, ["pgv", "总峰值速度pgv", "总峰值速度", "最大峰值速度pgv"]],
  [FIELD.site, ["场地标签", "site"]],
];

const REQUIRED: readonly number[] = [
  FIELD.time,
  FIELD.latitude,
  FIELD.longitude,
  FIELD.network,
  FIELD.station,
  FIELD.stationLatitude,
  FIELD.stationLongitude,
  FIELD.intensity,
  FIELD.pga,
  FIELD.pgv,
];

// A header name as compared: lower case, without bracketed parts, blanks, underscores and "°".
export function normaliseHeader(name: string): string {
  return name
    .toLowerCase()
    .replace(/\([^)]*\)|（[^）]*）|\[[^\]]*\]/g, "")
    .replace(/[\s_°]/g, "");
}

const aliasPosition = new Map<string, number>();
for (const [position, names] of ALIASES) for (const name of names) aliasPosition.set(name, position);

function columnName(position: number): string {
  return ALIASES.find(([field]) => field === position)![1][0]!;
}

interface ParsedLine {
  cells: string[];
  line: number;
}

// Splits delimited text into rows of cells; quoted cells may hold the
// delimiter, line breaks and doubled quotes. Blank lines are skipped. Cells
// are cut out as slices (a file holds millions of characters).
function splitDelimited(text: string, delimiter: string, rowLimit: number): ParsedLine[] {
  const rows: ParsedLine[] = [];
  let cells: string[] = [];
  let line = 1;
  let rowLine = 1;
  let quotedRow = false;
  const endRow = () => {
    const blank = cells.length === 1 && cells[0]!.trim() === "" && !quotedRow;
    if (!blank) {
      rows.push({ cells, line: rowLine });
      if (rows.length > rowLimit) throw new GroundMotionError("groundMotion.importTooMany");
    }
    cells = [];
    quotedRow = false;
  };
  const delimiterCode = delimiter.charCodeAt(0);
  // The index of the next delimiter or line break at or after `from`.
  const cellEnd = (from: number) => {
    let at = from;
    for (; at < text.length; at += 1) {
      const code = text.charCodeAt(at);
      if (code === delimiterCode || code === 10 || code === 13) break;
    }
    return at;
  };
  let i = 0;
  while (i < text.length) {
    let start = i;
    while (text[start] === " ") start += 1;
    let cell: string;
    if (text[start] === '"') {
      quotedRow = true;
      let from = start + 1;
      cell = "";
      for (;;) {
        const quote = text.indexOf('"', from);
        if (quote < 0) throw new GroundMotionError("groundMotion.importQuotes");
        cell += text.slice(from, quote);
        if (text[quote + 1] === '"') {
          cell += '"';
          from = quote + 2;
          continue;
        }
        from = quote + 1;
        break;
      }
      for (const char of cell) if (char === "\n") line += 1;
      const end = cellEnd(from);
      const tail = text.slice(from, end);
      if (tail.includes('"')) throw new GroundMotionError("groundMotion.importQuotes");
      cell += tail;
      i = end;
    } else {
      const end = cellEnd(i);
      cell = text.slice(i, end);
      if (cell.includes('"')) throw new GroundMotionError("groundMotion.importQuotes");
      i = end;
    }
    cells.push(cell);
    if (i < text.length && text.charCodeAt(i) === delimiterCode) {
      i += 1;
      if (i === text.length) {
        cells.push("");
        endRow();
      }
      continue;
    }
    if (text[i] === "\r" && text[i + 1] === "\n") i += 1;
    i += 1;
    endRow();
    line += 1;
    rowLine = line;
  }
  return rows;
}

// The records of one file's text (byte-order mark allowed).
export function parseImportText(source: string): GroundMotionRecord[] {
  const text = source.startsWith("\uFEFF") ? source.slice(1) : source;
  const firstBreak = text.search(/\r|\n/);
  const firstLine = firstBreak < 0 ? text : text.slice(0, firstBreak);
  const delimiter = firstLine.includes("\t") ? "\t" : ",";
  const rows = splitDelimited(text, delimiter, IMPORT_RECORD_LIMIT + 1);
  if (rows.length < 2) throw new GroundMotionError("groundMotion.importNeedsHeader");
  const positions = rows[0]!.cells.map((name) => aliasPosition.get(normaliseHeader(name)));
  for (const required of REQUIRED) {
    if (!positions.includes(required)) throw new GroundMotionError("groundMotion.importMissingColumn", { name: columnName(required) });
  }
  const records: GroundMotionRecord[] = [];
  for (const row of rows.slice(1)) {
    const fields: Array<string | undefined> = new Array(FIELD_COUNT).fill(undefined);
    row.cells.forEach((value, index) => {
      const position = positions[index];
      if (position !== undefined && fields[position] === undefined) fields[position] = value;
    });
    try {
      records.push(recordFromFields(fields, "import"));
    } catch (error) {
      if (error instanceof GroundMotionError) {
        throw new GroundMotionError("groundMotion.importRow", { row: row.line, message: error.key, parameters: error.parameters });
      }
      throw error;
    }
  }
  if (!records.some(hasStationCoordinates)) throw new GroundMotionError("groundMotion.importNoCoordinates");
  return records;
}

// A file's records: its size checked before it is read, its bytes read as UTF-8.
export async function parseImportFile(file: Blob): Promise<GroundMotionRecord[]> {
  if (file.size > IMPORT_BYTE_LIMIT) throw new GroundMotionError("groundMotion.importTooLarge");
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.byteLength > IMPORT_BYTE_LIMIT) throw new GroundMotionError("groundMotion.importTooLarge");
  return parseImportText(new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes));
}

// The records imported during this run of the application.
class ImportedRecords {
  private records: GroundMotionRecord[] = [];

  all(): readonly GroundMotionRecord[] {
    return this.records;
  }

  add(records: readonly GroundMotionRecord[]): void {
    if (this.records.length + records.length > IMPORT_RECORD_LIMIT) throw new GroundMotionError("groundMotion.importSessionFull");
    this.records = [...this.records, ...records];
  }

  clear(): void {
    this.records = [];
  }
}

export const importedGroundMotion = new ImportedRecords();
