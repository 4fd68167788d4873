// The loaded intensity areas of the four files, with a coarse index of their
// boxes, answering which area contains a point and what the estimate needs to
// know about it.
import type { RegionalArea } from "../../seismic/eew-intensity-estimate";
import { areaContains, areaGeometry, type AreaSite, type PackedArea, type PackedAreaFile } from "./packed-areas";

export type AreaFileName = "japan" | "china" | "korea" | "world";
export const AREA_FILE_NAMES: readonly AreaFileName[] = ["japan", "china", "korea", "world"];

export interface IndexedArea extends PackedArea {
  file: AreaFileName;
}

// Index cells of 1° × 1°.
const CELL_DEGREES = 1;
const JAPAN_CELL = { columns: 320, rows: 480 };
const OTHER_CELL = { columns: 120, rows: 120 };

function cellKey(column: number, row: number): number {
  return row * 400 + column;
}

function siteCellOf(longitude: number, latitude: number, japan: boolean): string {
  const cell = japan ? JAPAN_CELL : OTHER_CELL;
  return `${Math.floor((longitude + 180) * cell.columns)}:${Math.floor((84 - latitude) * cell.rows)}`;
}

// Chinese area codes that are not the mainland: Taiwan, Hong Kong, Macao.
const NOT_MAINLAND = /^(TW-|71|81|82)/;

export function isMainlandArea(area: Pick<PackedArea, "id" | "code">): boolean {
  return area.id.startsWith("CN-") && !NOT_MAINLAND.test(area.code);
}

export class IntensityAreaSet {
  readonly areas: IndexedArea[] = [];
  private readonly files = new Map<AreaFileName, PackedAreaFile>();
  private readonly cells = new Map<number, IndexedArea[]>();
  private readonly byId = new Map<string, IndexedArea>();
  // The site table: area id → factor at the centre, or its own site list.
  private readonly siteTable: Record<string, number | [number, number, number][]>;

  constructor(files: Partial<Record<AreaFileName, PackedAreaFile>>, siteTable: Record<string, number | [number, number, number][]> = {}) {
    this.siteTable = siteTable;
    for (const name of AREA_FILE_NAMES) {
      const file = files[name];
      if (!file) continue;
      this.files.set(name, file);
      for (const area of file.areas) {
        const indexed: IndexedArea = Object.assign(area, { file: name });
        this.areas.push(indexed);
        this.byId.set(area.id, indexed);
        this.indexArea(indexed);
      }
    }
  }

  private indexArea(area: IndexedArea): void {
    const [west, south, east, north] = area.bbox;
    const c0 = Math.floor((west + 180) / CELL_DEGREES), c1 = Math.floor((east + 180) / CELL_DEGREES);
    const r0 = Math.floor((south + 90) / CELL_DEGREES), r1 = Math.floor((north + 90) / CELL_DEGREES);
    for (let row = r0; row <= r1; row += 1) {
      for (let column = c0; column <= c1; column += 1) {
        const key = cellKey(column, row);
        let list = this.cells.get(key);
        if (!list) this.cells.set(key, (list = []));
        list.push(area);
      }
    }
  }

  area(id: string): IndexedArea | undefined {
    return this.byId.get(id);
  }

  contains(area: IndexedArea, longitude: number, latitude: number): boolean {
    const file = this.files.get(area.file);
    return !!file && areaContains(file.coordinates, area, longitude, latitude);
  }

  // The area containing the point, optionally only within one file.
  areaAt(longitude: number, latitude: number, file?: AreaFileName): IndexedArea | null {
    if (!Number.isFinite(longitude) || !Number.isFinite(latitude)) return null;
    const key = cellKey(Math.floor((longitude + 180) / CELL_DEGREES), Math.floor((latitude + 90) / CELL_DEGREES));
    for (const area of this.cells.get(key) ?? []) {
      if (file && area.file !== file) continue;
      if (this.contains(area, longitude, latitude)) return area;
    }
    return null;
  }

  geometry(area: IndexedArea): ReturnType<typeof areaGeometry> {
    return areaGeometry(this.files.get(area.file)!.coordinates, area);
  }

  // The area's sites: its own list, else the site table's, else none.
  sitesOf(area: IndexedArea): AreaSite[] | number | null {
    if (area.sites && area.sites.length > 0) return area.sites;
    const entry = this.siteTable[area.id];
    if (typeof entry === "number" && entry > 0) return entry;
    if (Array.isArray(entry) && entry.length > 0) return entry;
    return null;
  }

  // What the estimate needs of a point: its area's country kind and the
  // factor of the nearest site in the point's grid cell.
  forecastSiteAt(longitude: number, latitude: number): RegionalArea {
    const area = this.areaAt(longitude, latitude);
    if (!area) return { mainland: false, japan: false, factor: null };
    const japan = area.id.startsWith("JP-");
    return { mainland: isMainlandArea(area), japan, factor: this.siteFactorAt(area, longitude, latitude) };
  }

  siteFactorAt(area: IndexedArea, longitude: number, latitude: number): number | null {
    const sites = this.sitesOf(area);
    if (sites === null) return null;
    const japan = area.id.startsWith("JP-");
    const cell = siteCellOf(longitude, latitude, japan);
    const list: AreaSite[] = typeof sites === "number" ? [[area.center[0], area.center[1], sites]] : sites;
    let best: number | null = null;
    let bestDistance = Infinity;
    for (const site of list) {
      if (site.length < 3 || siteCellOf(site[0], site[1], japan) !== cell) continue;
      const distance = Math.hypot(site[0] - longitude, site[1] - latitude);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = site[2]!;
      }
    }
    return best;
  }
}
