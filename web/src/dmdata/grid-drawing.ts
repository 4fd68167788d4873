// Draws an estimated intensity grid north up on a canvas: the height follows
// the grid's shape at its mid latitude (250–600 px), every cell a rectangle of
// at least one device pixel at its south-west corner, on a dark background.
// A grid holds up to 4,000,000 cells, so the cells are written into one pixel
// buffer and put on the canvas at once rather than filled one by one.

import { gridCellColor, type IntensityGrid } from "./intensity-grid";

const GRID_BACKGROUND = "#20282e";

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// "#rrggbb" as one opaque pixel of a Uint32Array view of RGBA bytes.
function packed(color: string): number {
  const value = Number.parseInt(color.slice(1), 16);
  const [r, g, b] = [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
  return littleEndian ? ((0xff << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 0xff) >>> 0;
}

const CODE_PIXELS = Uint32Array.from({ length: 128 }, (_, code) => packed(gridCellColor(code)));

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
  const pixelWidth = Math.max(1, Math.round(width * pixelRatio));
  const pixelHeight = Math.max(1, Math.round(height * pixelRatio));
  canvas.width = pixelWidth;
  canvas.height = pixelHeight;
  const context = canvas.getContext("2d");
  if (!context) return { width, height };
  const image = context.createImageData(pixelWidth, pixelHeight);
  const pixels = new Uint32Array(image.data.buffer);
  pixels.fill(packed(GRID_BACKGROUND));
  // Device pixels per grid index step.
  const xStep = pixelWidth / (east - west) / 320;
  const yStep = pixelHeight / (north - south) / 480;
  const westIndex = west * 320;
  const northIndex = north * 480;
  const { cells, intensities } = grid;
  for (let i = 0; i < cells.length; i++) {
    const key = cells[i]!;
    const latIndex = Math.floor(key / 65536);
    const lonIndex = key - latIndex * 65536;
    const x0 = Math.floor((lonIndex - westIndex) * xStep);
    const y0 = Math.floor((northIndex - latIndex - 1) * yStep);
    const x1 = Math.min(pixelWidth, Math.max(x0 + 1, Math.floor((lonIndex + 1 - westIndex) * xStep)));
    const y1 = Math.min(pixelHeight, Math.max(y0 + 1, Math.floor((northIndex - latIndex) * yStep)));
    const pixel = CODE_PIXELS[intensities[i]! & 127]!;
    for (let y = Math.max(0, y0); y < y1; y++) {
      const row = y * pixelWidth;
      for (let x = Math.max(0, x0); x < x1; x++) pixels[row + x] = pixel;
    }
  }
  context.putImageData(image, 0, 0);
  return { width, height };
}
