// How urgent a weather warning is, 0 to 5: its colour word when it names one,
// else its severity.

const COLOUR_LEVELS: ReadonlyArray<[number, readonly string[]]> = [
  [5, ["red", "红", "红色"]],
  [4, ["orange", "橙", "橙色"]],
  [3, ["yellow", "黄", "黄色"]],
  [2, ["blue", "蓝", "蓝色"]],
  [1, ["white", "白", "白色"]],
];

const SEVERITY_LEVELS: Readonly<Record<string, number>> = {
  extreme: 5,
  severe: 4,
  moderate: 3,
  minor: 2,
  info: 1,
  unknown: 0,
};

export function weatherWarningLevel(warning: { color?: string | null; severity?: string | null }): number {
  const colour = (warning.color ?? "").trim().toLowerCase();
  for (const [level, words] of COLOUR_LEVELS) if (words.includes(colour)) return level;
  const severity = (warning.severity ?? "").trim().toLowerCase();
  return SEVERITY_LEVELS[severity] ?? 0;
}
