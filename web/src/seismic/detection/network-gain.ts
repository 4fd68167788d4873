// Per-network sensitivity: the gain factor that scales every detection
// threshold of a station, and the network tags the detectors treat apart.

// Tags seen so far: a frame of thousands of stations carries a handful of them.
const normalized = new Map<string, string>();
const MEMO_LIMIT = 64;

// The tag lower-cased with "-" and "_" removed ("k_NET" -> "knet", "S-net" -> "snet").
export function normalizeNetwork(network: string | undefined): string {
  if (network === undefined) return "";
  let tag = normalized.get(network);
  if (tag === undefined) {
    tag = network.toLowerCase().replace(/[-_]/g, "");
    if (normalized.size < MEMO_LIMIT) normalized.set(network, tag);
  }
  return tag;
}

const UNIT_GAIN = new Set(["nied", "knet", "kiknet", "wolfx", "wolfxseisnet"]);

export function networkGain(network: string | undefined): number {
  const tag = normalizeNetwork(network);
  if (tag === "kma" || tag === "kmapews") return 1.8;
  return UNIT_GAIN.has(tag) ? 1 : 1.25;
}

export const riseThreshold = (network: string | undefined): number => networkGain(network) / 2;

export const isKmaNetwork = (network: string | undefined): boolean => {
  const tag = normalizeNetwork(network);
  return tag === "kma" || tag === "kmapews";
};

export const isSnetNetwork = (network: string | undefined): boolean => normalizeNetwork(network) === "snet";
