// Serves the committed area files from `public/` the way the page's server
// does, for tests that load the real area set.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const publicDir = resolve(process.cwd(), "public");

export const committedAreaFiles = (async (url: string) => {
  try {
    return new Response(readFileSync(publicDir + url, "utf8"), { status: 200 });
  } catch {
    return new Response("", { status: 404 });
  }
}) as typeof fetch;
