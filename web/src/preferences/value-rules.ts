// The small reading rules every stored preference is put through. Each takes
// whatever was stored (any JSON value, or undefined when absent) and answers a
// value of the preference's own type.

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// "bool, default X": a stored true or false is kept, anything else gives X.
export function boolOr(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

// "true only": only a stored true gives true.
export function trueOnly(value: unknown): boolean {
  return value === true;
}

// "not false": anything but a stored false gives true.
export function notFalse(value: unknown): boolean {
  return value !== false;
}

export function oneOf<const T extends readonly (string | number)[]>(value: unknown, allowed: T, fallback: T[number]): T[number] {
  return allowed.includes(value as T[number]) ? (value as T[number]) : fallback;
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function isIntegerIn(value: unknown, minimum: number, maximum: number): value is number {
  return Number.isInteger(value) && (value as number) >= minimum && (value as number) <= maximum;
}

function clamp(value: number, minimum: number, maximum: number): number {
  return Math.min(maximum, Math.max(minimum, value));
}

// A finite number clamped into its range; anything else gives the fallback.
export function clampedOr(value: unknown, minimum: number, maximum: number, fallback: number): number {
  return isFiniteNumber(value) ? clamp(value, minimum, maximum) : fallback;
}

// The same, rounded to a whole number first.
export function roundedOr(value: unknown, minimum: number, maximum: number, fallback: number): number {
  return isFiniteNumber(value) ? clamp(Math.round(value), minimum, maximum) : fallback;
}

// A date-time text that parses as a date, else undefined.
export function dateText(value: unknown): string | undefined {
  return typeof value === "string" && !Number.isNaN(Date.parse(value)) ? value : undefined;
}
