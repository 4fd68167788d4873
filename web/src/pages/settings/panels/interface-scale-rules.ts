// The interface scale field: a whole number of per cent from 100 to 200.

export const SCALE_PRESETS = [100, 125, 150, 175, 200] as const;
export const SCALE_MIN = 100;
export const SCALE_MAX = 200;

export function readScaleField(text: string): number | null {
  if (!/^\s*\d{1,4}\s*$/.test(text)) return null;
  const value = Number(text);
  return value >= SCALE_MIN && value <= SCALE_MAX ? value : null;
}

// The preview's factor: relative to the zoom in force on the desktop, to 100 % in Web Preview.
export function previewFactor(chosen: number, current: number, desktop: boolean): number {
  return desktop ? chosen / Math.max(1, current) : chosen / 100;
}

export function canApplyScale(options: { desktop: boolean; value: number | null; current: number; busy: boolean }): boolean {
  return options.desktop && !options.busy && options.value !== null && options.value !== options.current;
}
