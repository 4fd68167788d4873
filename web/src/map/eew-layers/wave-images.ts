// The early-warning layers' images: the epicentre icon (or, when it cannot be
// loaded, a drawn cross) and the card number badges.
import type { WaveLayerIds, WaveMap } from "./wave-layer-types";

const CROSS_SIZE = 64;

// The epicentre cross drawn when the icon cannot be loaded.
export function drawCross(context: CanvasRenderingContext2D): void {
  context.lineCap = "round";
  for (const [color, width] of [["#FFFFFF", 13], ["#E52D20", 7]] as const) {
    context.strokeStyle = color;
    context.lineWidth = width;
    context.beginPath();
    context.moveTo(18, 18);
    context.lineTo(46, 46);
    context.moveTo(46, 18);
    context.lineTo(18, 46);
    context.stroke();
  }
}

function canvas(width: number, height: number): HTMLCanvasElement {
  const element = document.createElement("canvas");
  element.width = width;
  element.height = height;
  return element;
}

function imageData(element: HTMLCanvasElement): ImageData | null {
  return element.getContext("2d")?.getImageData(0, 0, element.width, element.height) ?? null;
}

// The card number badge at pixel ratio 2.
export function drawBadge(text: string): ImageData | null {
  const measure = canvas(1, 1).getContext("2d");
  if (!measure) return null;
  measure.font = "bold 14px sans-serif";
  const width = Math.max(24, Math.ceil(measure.measureText(text).width) + 10);
  const height = 20;
  const element = canvas(width * 2, height * 2);
  const context = element.getContext("2d");
  if (!context) return null;
  context.scale(2, 2);
  context.beginPath();
  context.roundRect(0.5, 0.5, width - 1, height - 1, 3);
  context.fillStyle = "rgba(23, 30, 40, 0.9)";
  context.fill();
  context.lineWidth = 1;
  context.strokeStyle = "rgba(255, 255, 255, 0.6)";
  context.stroke();
  context.font = "bold 14px sans-serif";
  context.fillStyle = "#FFFFFF";
  context.textAlign = "center";
  context.textBaseline = "middle";
  context.fillText(text, width / 2, height / 2 + 0.5);
  return imageData(element);
}

function defaultLoadIcon(url: string): Promise<CanvasImageSource> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("icon"));
    image.src = url;
  });
}

// The icon (or the cross) once, unless the map has it; nothing once `disposed` says so.
export function addEpicentreIcon(map: WaveMap, ids: WaveLayerIds, url: string, loadIcon: ((url: string) => Promise<CanvasImageSource>) | undefined, disposed: () => boolean): void {
  if (map.hasImage(ids.icon)) return;
  const element = canvas(CROSS_SIZE, CROSS_SIZE);
  const context = element.getContext("2d");
  const place = (data: ImageData | null) => {
    if (disposed() || !data) return;
    if (map.hasImage(ids.icon)) map.removeImage(ids.icon);
    map.addImage(ids.icon, data, { pixelRatio: 1 });
  };
  (loadIcon ?? defaultLoadIcon)(url)
    .then((image) => {
      context?.drawImage(image, 0, 0, CROSS_SIZE, CROSS_SIZE);
      place(imageData(element));
    })
    .catch(() => {
      if (context) drawCross(context);
      place(imageData(element));
    });
}
