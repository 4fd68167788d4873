// Pieces of the selector's digest tests: a seeded generator, the synthetic
// station they build their networks from, and the digest they fold each
// frame's answer into.

// A linear congruential generator: the same seed gives the same network.
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

export interface SyntheticStation {
  id: string;
  longitude: number;
  latitude: number;
  network: string | undefined;
  base: number;
  pgaOnly: boolean;
}

// FNV-1a over the text of a frame's answer.
export function foldDigest(hash: number, text: string): number {
  for (let i = 0; i < text.length; i += 1) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
  return hash;
}
