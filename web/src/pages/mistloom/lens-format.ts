// Small rules of the rain lens's screen: device classes, tick and readout
// texts, the hour labels. Pure.

type LensDevice = "desktop" | "tablet" | "mobile";

export function deviceClass(width: number, height: number): LensDevice {
  if (width < 760) return "mobile";
  if (width < 1100 || width / Math.max(1, height) < 1.72) return "tablet";
  return "desktop";
}

// A landscape phone: landscape, shorter side ≤ 500 px and longer ≤ 1000 px.
export const isSmallLandscapePhone = (width: number, height: number) => width > height && height <= 500 && width <= 1000;
export const isSmallDevice = (width: number, height: number) => Math.min(width, height) <= 500 && Math.max(width, height) <= 1000;

export function pixelRatio(device: number, width: number, height: number, coarsePointer: boolean): number {
  const cap = isSmallLandscapePhone(width, height) ? 2 : coarsePointer ? 1.65 : 1.75;
  return Math.min(cap, Math.max(1, device || 1));
}

export function tickLabel(value: number): string {
  if (Math.abs(value) >= 1e6) return value.toExponential(1);
  if (Math.abs(value) >= 1000) return new Intl.NumberFormat("en-US", { maximumFractionDigits: 1 }).format(value);
  if (Number.isInteger(value)) return String(value);
  return String(Number(value.toPrecision(12)));
}

export const hourLabel = (hour: number) => `${String(hour).padStart(2, "0")}:00`;

// The page readout's value: "--" for an hour without data, one decimal at 0 and from 1 up, else three significant digits.
export function readoutValue(value: number, precipitation: number | null): string {
  if (precipitation === null) return "--";
  if (value === 0 || value >= 1) return value.toFixed(1);
  return value.toPrecision(3);
}

// A value the rainfall editor keeps: at most 12 significant digits.
export const roundEditorValue = (value: number) => Number(value.toPrecision(12));
