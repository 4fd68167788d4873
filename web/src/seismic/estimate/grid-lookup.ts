// Searching and interpolating in sorted sample axes.

// Where x falls on an ascending axis: the samples below and above and the
// fraction between them. At or beyond an end both indices are that end, so the
// end sample is used as it is.
export interface Bracket {
  lower: number;
  upper: number;
  fraction: number;
}

export function bracketOf(axis: ArrayLike<number>, x: number): Bracket {
  const last = axis.length - 1;
  if (x <= axis[0]!) return { lower: 0, upper: 0, fraction: 0 };
  if (x >= axis[last]!) return { lower: last, upper: last, fraction: 0 };
  let low = 0;
  let high = last;
  while (high - low > 1) {
    const middle = (low + high) >>> 1;
    if (axis[middle]! <= x) low = middle;
    else high = middle;
  }
  const span = axis[high]! - axis[low]!;
  return { lower: low, upper: high, fraction: span > 0 ? (x - axis[low]!) / span : 0 };
}

// The first index whose value reaches `target` in a non-decreasing list, or
// the list's length when none does.
export function firstIndexReaching(values: ArrayLike<number>, target: number): number {
  let low = 0;
  let high = values.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (values[middle]! >= target) high = middle;
    else low = middle + 1;
  }
  return low;
}

export function lerp(a: number, b: number, fraction: number): number {
  return fraction === 0 ? a : a + (b - a) * fraction;
}
