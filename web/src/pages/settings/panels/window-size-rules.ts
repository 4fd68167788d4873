import type { MainWindowGeometry, WindowSize } from "@/platform/contracts";

export const WINDOW_MINIMUM: WindowSize = { width: 960, height: 600 };
const WINDOW_SIDE_MAXIMUM = 16384;
const UNRESTRICTED_SIDE_MAXIMUM = 2147483647;

// A field as typed: empty keeps the current side, digits only give that number, anything else is refused.
function readSide(text: string, current: number): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return current;
  if (!/^\d+$/.test(trimmed)) return null;
  return Number(trimmed);
}

// The size to apply, or null when it breaks the rule: 960–16384 by 600–16384
// within the screen's maximum, or any positive integers when unrestricted.
export function sizeToApply(
  fields: { width: string; height: string },
  geometry: MainWindowGeometry,
  unrestricted: boolean,
): WindowSize | null {
  const width = readSide(fields.width, geometry.current.width);
  const height = readSide(fields.height, geometry.current.height);
  if (width === null || height === null) return null;
  if (unrestricted) {
    const fits = (side: number) => Number.isSafeInteger(side) && side >= 1 && side <= UNRESTRICTED_SIDE_MAXIMUM;
    return fits(width) && fits(height) ? { width, height } : null;
  }
  const within = (side: number, minimum: number, maximum: number) => side >= minimum && side <= Math.min(WINDOW_SIDE_MAXIMUM, maximum);
  if (!within(width, WINDOW_MINIMUM.width, geometry.maximum.width)) return null;
  if (!within(height, WINDOW_MINIMUM.height, geometry.maximum.height)) return null;
  return { width, height };
}
