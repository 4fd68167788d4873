// Reads a file of the program's sources at test time (tests run from web/),
// for checks that the front end and the back end carry the same data.
export async function readProgramSource(relativePath: string): Promise<string> {
  const [fsModule, processModule] = ["node:fs", "node:process"];
  const { readFileSync } = (await import(/* @vite-ignore */ fsModule)) as {
    readFileSync(path: string, encoding: "utf8"): string;
  };
  const { cwd } = (await import(/* @vite-ignore */ processModule)) as { cwd(): string };
  return readFileSync(`${cwd()}/../${relativePath}`, "utf8");
}
