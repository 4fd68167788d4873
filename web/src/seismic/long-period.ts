// JMA long-period ground-motion classes 1–4: the badge of a reported or
// forecast range.

type LongPeriodGrade = 1 | 2 | 3 | 4;

export interface LongPeriodRange {
  from: number;
  // "over": the class or higher.
  to: number | "over";
}

interface LongPeriodBadge {
  grade: LongPeriodGrade;
  value: string;
  atLeast: boolean;
  background: string;
  foreground: string;
}

const BADGE_COLORS: Readonly<Record<LongPeriodGrade, { background: string; foreground: string }>> = {
  1: { background: "#E1C755", foreground: "#241D09" },
  2: { background: "#EF700F", foreground: "#23160C" },
  3: { background: "#A00000", foreground: "#FFFFFF" },
  4: { background: "#5D0090", foreground: "#FFFFFF" },
};

function isClassNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 4;
}

// Null for an invalid range (not 0–4, or to below from) and for a range whose shown class is 0.
export function longPeriodBadge(range: LongPeriodRange | null | undefined): LongPeriodBadge | null {
  if (!range || !isClassNumber(range.from)) return null;
  const atLeast = range.to === "over";
  if (!atLeast && !isClassNumber(range.to)) return null;
  if (!atLeast && (range.to as number) < range.from) return null;
  const shown = atLeast ? range.from : (range.to as number);
  if (shown < 1) return null;
  const grade = shown as LongPeriodGrade;
  return { grade, value: String(shown), atLeast, ...BADGE_COLORS[grade] };
}

export function longPeriodRange(n: number): LongPeriodRange | null {
  return isClassNumber(n) ? { from: n, to: n } : null;
}
