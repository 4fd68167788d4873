// SYNTHETIC detection profile table of the shape and size of the built-in
// one (1,748 rows of longitude, latitude, profile, station name), for tests
// and benchmarks only. The real table is not part of this repository and the
// program ships no rows; nothing in the program imports this file.

const ROWS = 1748;
const PROFILES = ["310", "320", "420", "210", "530", "120", "330", "640"];

export function syntheticProfileRows(): [number, number, string, string][] {
  const golden = 0.6180339887;
  return Array.from({ length: ROWS }, (_, index) => [
    Math.round((129.5 + ((index * golden) % 1) * 16) * 1e4) / 1e4,
    Math.round((31 + (index / ROWS) * 14) * 1e4) / 1e4,
    PROFILES[index % PROFILES.length]!,
    `合成観測点${index}`,
  ]);
}
