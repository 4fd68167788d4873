// The home page's tile layout as stored in the preferences: which cards show,
// at what size, and (in the custom mode) where.

import { Type, type Static } from "@sinclair/typebox";
import { isRecord, notFalse } from "./value-rules";

export const OVERVIEW_TILE_IDS = ["greeting", "weather", "eew", "sensor", "alerts", "history"] as const;
export type OverviewTileId = (typeof OVERVIEW_TILE_IDS)[number];

export const OVERVIEW_TILE_SIZES = ["standard", "wide", "tall", "large"] as const;
export type OverviewTileSize = (typeof OVERVIEW_TILE_SIZES)[number];

export const OVERVIEW_ALLOWED_SIZES: Record<OverviewTileId, readonly OverviewTileSize[]> = {
  greeting: ["standard", "wide"],
  weather: ["wide", "tall", "large"],
  eew: ["standard", "tall", "large"],
  sensor: ["standard", "wide"],
  alerts: ["standard", "tall", "large"],
  history: ["standard", "tall", "large"],
};

const OVERVIEW_DEFAULT_SIZES: Record<OverviewTileId, OverviewTileSize> = {
  greeting: "standard",
  weather: "wide",
  eew: "standard",
  sensor: "standard",
  alerts: "tall",
  history: "tall",
};

const MAX_COLUMN = 2;
const MAX_ROW = 24;

export const OverviewTileSchema = Type.Object({
  id: Type.Union(OVERVIEW_TILE_IDS.map((id) => Type.Literal(id))),
  visible: Type.Boolean(),
  size: Type.Union(OVERVIEW_TILE_SIZES.map((size) => Type.Literal(size))),
  column: Type.Optional(Type.Integer({ minimum: 0, maximum: MAX_COLUMN })),
  row: Type.Optional(Type.Integer({ minimum: 0, maximum: MAX_ROW })),
});

export const OverviewLayoutSchema = Type.Object({
  mode: Type.Union([Type.Literal("original"), Type.Literal("custom")]),
  tiles: Type.Array(OverviewTileSchema),
});

export type OverviewTile = Static<typeof OverviewTileSchema>;
export type OverviewLayout = Static<typeof OverviewLayoutSchema>;

function defaultTile(id: OverviewTileId): OverviewTile {
  return { id, visible: true, size: OVERVIEW_DEFAULT_SIZES[id] };
}

export function defaultOverviewLayout(): OverviewLayout {
  return { mode: "original", tiles: OVERVIEW_TILE_IDS.map(defaultTile) };
}

const isPosition = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0;

function readTile(stored: Record<string, unknown>, id: OverviewTileId): OverviewTile {
  const allowed = OVERVIEW_ALLOWED_SIZES[id];
  const size = allowed.includes(stored.size as OverviewTileSize) ? (stored.size as OverviewTileSize) : OVERVIEW_DEFAULT_SIZES[id];
  const tile: OverviewTile = { id, visible: notFalse(stored.visible), size };
  if (isPosition(stored.column) && isPosition(stored.row)) {
    tile.column = Math.min(stored.column, MAX_COLUMN);
    tile.row = Math.min(stored.row, MAX_ROW);
  }
  return tile;
}

export function normalizeOverviewLayout(stored: unknown): OverviewLayout {
  if (!isRecord(stored)) return defaultOverviewLayout();
  const tiles: OverviewTile[] = [];
  const seen = new Set<OverviewTileId>();
  for (const entry of Array.isArray(stored.tiles) ? stored.tiles : []) {
    if (!isRecord(entry)) continue;
    const id = entry.id as OverviewTileId;
    if (!OVERVIEW_TILE_IDS.includes(id) || seen.has(id)) continue;
    seen.add(id);
    tiles.push(readTile(entry, id));
  }
  for (const id of OVERVIEW_TILE_IDS) if (!seen.has(id)) tiles.push(defaultTile(id));
  if (!tiles.some((tile) => tile.visible)) tiles.find((tile) => tile.id === "greeting")!.visible = true;
  return { mode: stored.mode === "custom" ? "custom" : "original", tiles };
}
