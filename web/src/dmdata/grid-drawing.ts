// Draws an estimated intensity grid north up on a canvas: the height follows
// the grid's shape at its mid latitude (250–600 px), every cell a rectangle of
// at least one pixel at its south-west corner, on a dark background.

import { gridCellColor, type IntensityGrid } from "./intensity-grid";

export const GRID_BACKGROUND = "#20282e";

// Draws at `cssWidth` (at least 320) and answers the size drawn in CSS pixels.
export function drawIntensityGrid(
  canvas: HTMLCanvasElement,
  grid: IntensityGrid,
  cssWidth: number,
  pixelRatio: number,
): { width: number; height: number } {
  const [west, south, east, north] = grid.bounds;
  const width = Math.max(320, cssWidth);
  const aspect = (north - south) / (east - west) / Math.cos(((north + south) * Math.PI) / 360);
  const height = Math.max(250, Math.min(600, width * aspect));
  canvas.style.height = `${height}px`;
  canvas.width = Math.round(width * pixelRatio);
  canvas.height = Math.round(height * pixelRatio);
  const context = canvas.getContext("2d");
  if (!context) return { width, height };
  context.setTransform(pixelRatio, 0, 0, pixelRatio, 0, 0);
  context.fillStyle = GRID_BACKGROUND;
  context.fillRect(0, 0, width, height);
  const xScale = width / (east - west);
  const yScale = height / (north - south);
  const cellWidth = Math.max(1, xScale / 320);
  const cellHeight = Math.max(1, yScale / 480);
  const { cells, intensities } = grid;
  let color = "";
  for (let i = 0; i < cells.length; i++) {
    const key = cells[i]!;
    const latIndex = Math.floor(key / 65536);
    const lonIndex = key % 65536;
    const next = gridCellColor(intensities[i]!);
    if (next !== color) {
      color = next;
      context.fillStyle = color;
    }
    context.fillRect((lonIndex / 320 - west) * xScale, (north - (latIndex + 1) / 480) * yScale, cellWidth, cellHeight);
  }
  return { width, height };
}
