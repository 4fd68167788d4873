import { describe, expect, it } from "vitest";
import { translateText, type TextKey } from "@/i18n/text-tables";
import { defaultOverviewLayout, normalizeOverviewLayout, type OverviewLayout } from "./overview-layout";
import { customRowHeight, homeColumns, homePlacements, moveTile, nearestSize, placeTiles, positionAnnouncement, toCustomLayout } from "./overview-placement";

// "id@column,row wxh" with 1-based column and row, in placement order.
const cells = (layout: OverviewLayout, columns: number) =>
  placeTiles(layout.tiles, columns)
    .tiles.map((tile) => `${tile.id}@${tile.column + 1},${tile.row + 1} ${tile.width}x${tile.height}`)
    .join(" ");
const positions = (layout: OverviewLayout) => layout.tiles.map((tile) => `${tile.id}@${(tile.column ?? -1) + 1},${(tile.row ?? -1) + 1}`).join(" ");
const translate = (key: TextKey, parameters: Record<string, string | number>) => translateText(key, parameters);

describe("the overview placement", () => {
  it("places a custom layout without positions in order", () => {
    const layout = normalizeOverviewLayout({ mode: "custom" });
    expect(layout.mode).toBe("custom");
    expect(cells(layout, 3)).toBe("greeting@1,1 1x1 weather@2,1 2x1 eew@1,2 1x1 sensor@2,2 1x1 alerts@3,2 1x2 history@1,3 1x2");
    expect(placeTiles(layout.tiles, 3).rows).toBe(4);
  });

  it.each([
    [2, "greeting@1,1 1x1 weather@1,2 2x1 eew@1,3 1x1 sensor@2,3 1x1 alerts@1,4 1x2 history@2,4 1x2"],
    [1, "greeting@1,1 1x1 weather@1,2 1x2 eew@1,4 1x1 sensor@1,5 1x1 alerts@1,6 1x2 history@1,8 1x2"],
  ])("places the default tiles on %d columns", (columns, expected) => {
    expect(cells(defaultOverviewLayout(), columns)).toBe(expected);
  });

  it("converts the original layout to its fixed positions", () => {
    expect(positions(toCustomLayout(defaultOverviewLayout()))).toBe("greeting@1,1 weather@2,1 eew@1,2 sensor@1,3 alerts@2,2 history@3,2");
  });

  it("converts a custom layout to the placed positions", () => {
    expect(positions(toCustomLayout(normalizeOverviewLayout({ mode: "custom" })))).toBe(
      "greeting@1,1 weather@2,1 eew@1,2 sensor@2,2 alerts@3,2 history@1,3",
    );
  });

  it("clamps a wide tile moved to the last column", () => {
    const moved = moveTile(normalizeOverviewLayout({ mode: "custom" }), "weather", 2, 0);
    expect(moved.tiles.find((tile) => tile.id === "weather")).toMatchObject({ column: 1, row: 0 });
  });

  it("pushes the tile in the way down and lists the tiles row by row", () => {
    const moved = moveTile(defaultOverviewLayout(), "eew", 0, 0);
    expect(positions(moved)).toBe("eew@1,1 weather@2,1 greeting@1,2 alerts@2,2 history@3,2 sensor@1,3");
    const eew = placeTiles(moved.tiles, 3).tiles.find((tile) => tile.id === "eew")!;
    expect(positionAnnouncement(eew, translate)).toBe("地震预警：第1列，第1行，占1 × 1格。");
    // No two tiles overlap after a move.
    const placed = placeTiles(moved.tiles, 3).tiles;
    const taken = new Set<string>();
    for (const tile of placed)
      for (let c = 0; c < tile.width; c += 1)
        for (let r = 0; r < tile.height; r += 1) {
          const key = `${tile.column + c},${tile.row + r}`;
          expect(taken.has(key), key).toBe(false);
          taken.add(key);
        }
  });

  it("resizes to an allowed size only and clamps the row", () => {
    const moved = moveTile(defaultOverviewLayout(), "greeting", 0, 40, "large");
    expect(moved.tiles.find((tile) => tile.id === "greeting")).toMatchObject({ size: "standard", row: 11 });
    expect(moveTile(defaultOverviewLayout(), "eew", 1, 0, "large").tiles.find((tile) => tile.id === "eew")!.size).toBe("large");
  });

  it.each([
    ["weather", 0, 2, 1, "wide"],
    ["weather", 2, 2, 2, "tall"],
    ["weather", 0, 1.6, 1.8, "large"],
    ["eew", 0, 1, 1.4, "standard"],
    ["eew", 0, 1, 1.6, "tall"],
    ["greeting", 1, 3, 1, "wide"],
    ["greeting", 2, 3, 1, "standard"],
  ] as const)("picks %s's nearest size at column %d for %d × %d: %s", (id, column, width, height, expected) => {
    expect(nearestSize(id, column, width, height)).toBe(expected);
  });

  it("shows the greeting when every tile is hidden", () => {
    const layout = normalizeOverviewLayout({ mode: "custom", tiles: ["greeting", "weather", "eew", "sensor", "alerts", "history"].map((id) => ({ id, visible: false })) });
    expect(cells(layout, 3)).toBe("greeting@1,1 1x1");
  });

  it.each([
    [1001, 3],
    [1000, 2],
    [661, 2],
    [660, 1],
  ])("uses for a %d px container %d columns", (width, columns) => {
    expect(homeColumns(width)).toBe(columns);
  });

  it.each([
    [1000, 40, 24, 2, 440],
    [800, 40, 24, 2, 360],
    [600, 40, 24, 4, 320],
  ])("sizes a custom row in a %d px window", (viewport, bar, spacing, rows, height) => {
    expect(customRowHeight(viewport, bar, spacing, rows)).toBe(height);
  });

  it("hands the home page every tile's place for three, two and one columns", () => {
    const home = homePlacements(normalizeOverviewLayout({ mode: "custom" }).tiles);
    expect(home.rows).toEqual({ 3: 4, 2: 5, 1: 9 });
    expect(home.tiles.find((tile) => tile.id === "weather")).toEqual({
      id: "weather",
      order: 1,
      columnSpan: 2,
      rowSpan: 1,
      at: { 3: { column: 1, row: 0 }, 2: { column: 0, row: 1 }, 1: { column: 0, row: 1 } },
    });
  });
});
