// Placing the home page's tiles on a grid of 3, 2 or 1 columns. The home page
// and the layout editor use this one placement, so what the editor shows is
// what the home page draws.

import type { TextKey } from "@/i18n/text-tables";
import {
  OVERVIEW_ALLOWED_SIZES,
  type OverviewLayout,
  type OverviewTile,
  type OverviewTileId,
  type OverviewTileSize,
} from "./overview-layout";

export const OVERVIEW_COLUMNS = 3;
const OVERVIEW_MAX_ROW = 11;

export const SIZE_CELLS: Record<OverviewTileSize, { width: number; height: number }> = {
  standard: { width: 1, height: 1 },
  wide: { width: 2, height: 1 },
  tall: { width: 1, height: 2 },
  large: { width: 2, height: 2 },
};

export interface PlacedTile {
  id: OverviewTileId;
  column: number;
  row: number;
  width: number;
  height: number;
}

interface Placement {
  tiles: PlacedTile[];
  rows: number;
}

const hasPosition = (tile: OverviewTile) => tile.column !== undefined && tile.row !== undefined;
const overlaps = (a: PlacedTile, b: PlacedTile) =>
  a.column < b.column + b.width && b.column < a.column + a.width && a.row < b.row + b.height && b.row < a.row + a.height;

const byRowThenColumn = (a: OverviewTile, b: OverviewTile) =>
  (a.row ?? Number.POSITIVE_INFINITY) - (b.row ?? Number.POSITIVE_INFINITY) ||
  (a.column ?? Number.POSITIVE_INFINITY) - (b.column ?? Number.POSITIVE_INFINITY);

export function placeTiles(tiles: readonly OverviewTile[], columns: number): Placement {
  const visible = tiles.filter((tile) => tile.visible);
  const honour = columns === OVERVIEW_COLUMNS && visible.some(hasPosition);
  const ordered = !honour && columns < OVERVIEW_COLUMNS ? [...visible].sort(byRowThenColumn) : visible;
  const placed: PlacedTile[] = [];
  let cursor = 0;
  for (const tile of ordered) {
    const cells = SIZE_CELLS[tile.size];
    const width = Math.min(columns, cells.width);
    const height = columns === 1 && tile.id === "weather" ? 2 : cells.height;
    const fixed = honour && hasPosition(tile);
    let column = fixed ? Math.min(tile.column!, columns - width) : cursor % columns;
    let row = fixed ? tile.row! : Math.floor(cursor / columns);
    // Bounded: every step moves on, and free cells exist below all placed tiles.
    for (;;) {
      if (column + width > columns) {
        column = 0;
        row += 1;
      }
      const candidate = { id: tile.id, column, row, width, height };
      if (!placed.some((other) => overlaps(candidate, other))) {
        placed.push(candidate);
        cursor = row * columns + column + width;
        break;
      }
      if (fixed) row += 1;
      else column += 1;
    }
  }
  const rows = Math.max(1, ...placed.map((tile) => tile.row + tile.height));
  return { tiles: placed, rows };
}

const ORIGINAL_POSITIONS: Record<OverviewTileId, [column: number, row: number]> = {
  greeting: [0, 0],
  weather: [1, 0],
  eew: [0, 1],
  sensor: [0, 2],
  alerts: [1, 1],
  history: [2, 1],
};

// The layout in custom mode with every visible tile at a position.
export function toCustomLayout(layout: OverviewLayout): OverviewLayout {
  if (layout.mode === "original") {
    return {
      mode: "custom",
      tiles: layout.tiles.map((tile) => ({ ...tile, column: ORIGINAL_POSITIONS[tile.id][0], row: ORIGINAL_POSITIONS[tile.id][1] })),
    };
  }
  const placed = new Map(placeTiles(layout.tiles, OVERVIEW_COLUMNS).tiles.map((tile) => [tile.id, tile]));
  return {
    mode: "custom",
    tiles: layout.tiles.map((tile) => {
      const at = placed.get(tile.id);
      return at ? { ...tile, column: at.column, row: at.row } : { ...tile };
    }),
  };
}

// Moves (and maybe resizes) one tile; tiles in its way are pushed down.
export function moveTile(layout: OverviewLayout, id: OverviewTileId, column: number, row: number, size?: OverviewTileSize): OverviewLayout {
  const custom = toCustomLayout(layout);
  const moved = custom.tiles.find((tile) => tile.id === id);
  if (!moved) return custom;
  if (size && OVERVIEW_ALLOWED_SIZES[id].includes(size)) moved.size = size;
  const cells = SIZE_CELLS[moved.size];
  moved.column = Math.max(0, Math.min(Math.round(column), OVERVIEW_COLUMNS - cells.width));
  moved.row = Math.max(0, Math.min(Math.round(row), OVERVIEW_MAX_ROW));
  moved.visible = true;
  const others = custom.tiles.filter((tile) => tile !== moved);
  const placedOthers = new Map(placeTiles(others, OVERVIEW_COLUMNS).tiles.map((tile) => [tile.id, tile]));
  const settled: PlacedTile[] = [{ id, column: moved.column, row: moved.row, width: cells.width, height: cells.height }];
  const queue = others
    .filter((tile) => placedOthers.has(tile.id))
    .map((tile) => ({ tile, at: { ...placedOthers.get(tile.id)! } }))
    .sort((a, b) => a.at.row - b.at.row || a.at.column - b.at.column);
  for (const { tile, at } of queue) {
    while (settled.some((other) => overlaps(at, other))) at.row += 1;
    settled.push(at);
    tile.column = at.column;
    tile.row = at.row;
  }
  custom.tiles.sort(byRowThenColumn);
  return custom;
}

// The allowed size nearest to a dragged width and height that fits right of the column.
export function nearestSize(id: OverviewTileId, column: number, width: number, height: number): OverviewTileSize {
  const fitting = OVERVIEW_ALLOWED_SIZES[id].filter((size) => SIZE_CELLS[size].width <= OVERVIEW_COLUMNS - column);
  const candidates = fitting.length > 0 ? fitting : OVERVIEW_ALLOWED_SIZES[id];
  let best = candidates[0]!;
  let bestDistance = Number.POSITIVE_INFINITY;
  for (const size of candidates) {
    const cells = SIZE_CELLS[size];
    const distance = (cells.width - width) ** 2 + (cells.height - height) ** 2;
    if (distance < bestDistance) {
      best = size;
      bestDistance = distance;
    }
  }
  return best;
}

// The home page's column count for its container's width.
export function homeColumns(containerWidth: number): 1 | 2 | 3 {
  if (containerWidth <= 660) return 1;
  if (containerWidth <= 1000) return 2;
  return 3;
}

// One custom row's height: the rows fill the window when they can.
export function customRowHeight(viewportHeight: number, titleBarHeight: number, pageSpacing: number, rows: number): number {
  const count = Math.max(1, rows);
  const fill = (viewportHeight - titleBarHeight - pageSpacing - (count - 1) * 16) / count;
  return Math.max(320, Math.min(fill, 440));
}

interface HomeTilePlacement {
  id: OverviewTileId;
  order: number;
  columnSpan: number;
  rowSpan: number;
  at: Record<1 | 2 | 3, { column: number; row: number }>;
}

// Every tile's place on 3, 2 and 1 columns at once, with each placement's row count.
export function homePlacements(tiles: readonly OverviewTile[]): { tiles: HomeTilePlacement[]; rows: Record<1 | 2 | 3, number> } {
  const byColumns = { 3: placeTiles(tiles, 3), 2: placeTiles(tiles, 2), 1: placeTiles(tiles, 1) } as const;
  const find = (columns: 1 | 2 | 3, id: OverviewTileId) => byColumns[columns].tiles.find((tile) => tile.id === id)!;
  const visible = tiles.filter((tile) => tile.visible);
  return {
    tiles: visible.map((tile, order) => ({
      id: tile.id,
      order,
      columnSpan: tile.size === "wide" || tile.size === "large" ? 2 : 1,
      rowSpan: tile.size === "tall" || tile.size === "large" ? 2 : 1,
      at: {
        3: { column: find(3, tile.id).column, row: find(3, tile.id).row },
        2: { column: find(2, tile.id).column, row: find(2, tile.id).row },
        1: { column: 0, row: find(1, tile.id).row },
      },
    })),
    rows: { 3: byColumns[3].rows, 2: byColumns[2].rows, 1: byColumns[1].rows },
  };
}

export const OVERVIEW_TILE_NAME_KEYS: Readonly<Record<OverviewTileId, TextKey>> = {
  greeting: "overviewLayout.tile.greeting",
  weather: "overviewLayout.tile.weather",
  eew: "overviewLayout.tile.eew",
  sensor: "overviewLayout.tile.sensor",
  alerts: "overviewLayout.tile.alerts",
  history: "overviewLayout.tile.history",
};

// What a screen reader hears after a change: 1-based column and row.
export function positionAnnouncement(tile: PlacedTile, translate: (key: TextKey, parameters: Record<string, string | number>) => string): string {
  return translate("overviewLayout.position", {
    tile: translate(OVERVIEW_TILE_NAME_KEYS[tile.id], {}),
    column: tile.column + 1,
    row: tile.row + 1,
    width: tile.width,
    height: tile.height,
  });
}
