import { expect, it } from "vitest";
import { FifoCache } from "./fifo-cache";

it("forgets the oldest entry first once full, and a rewrite does not make room", () => {
  const cache = new FifoCache<string, number>(64);
  for (let index = 0; index < 64; index += 1) cache.set(`k${index}`, index);
  cache.set("k0", 100);
  expect(cache.size).toBe(64);
  expect(cache.get("k0")).toBe(100);
  cache.set("k64", 64);
  expect([cache.size, cache.has("k0"), cache.has("k1"), cache.get("k64")]).toEqual([64, false, true, 64]);
});
