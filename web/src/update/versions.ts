// Version texts as the maker's service and the program write them.
//
// A version is normalised first ("v1.0.13" → "1.0.13", "alpha7" →
// "1.0.0-alpha.7", "1.0.12-Beta_03" → "1.0.12-beta.3"); two that both parse
// compare by numbers, then tag rank, then tag number; otherwise their
// normalised texts compare by code unit.

import { APP_VERSION } from "@/platform/build-info";

interface ParsedVersion {
  major: number;
  minor: number;
  patch: number;
  tag: string | null;
  number: number;
}

const BARE_ALPHA = /^alpha[.\-_ ]?(\d+)$/i;
const TAGGED = /^(\d+)\.(\d+)\.(\d+)-(alpha|beta|rc)[.\-_ ]?(\d+)$/i;
const PARSED = /^(\d+)\.(\d+)\.(\d+)(?:-([a-z]+)(?:\.(\d+))?)?$/;
const TAG_RANK: Record<string, number> = { rc: 3, beta: 2, alpha: 1 };

// Digits without leading zeros; "000" is "0". Exact for any length.
const plainNumber = (digits: string) => digits.replace(/^0+(?=\d)/, "");

export function normalizeVersion(text: string): string {
  const trimmed = text.trim().replace(/^v(?=\d)/, "");
  const alpha = BARE_ALPHA.exec(trimmed);
  if (alpha) return `1.0.0-alpha.${plainNumber(alpha[1]!)}`;
  const tagged = TAGGED.exec(trimmed);
  if (tagged) {
    const [, major, minor, patch, tag, number] = tagged;
    return `${plainNumber(major!)}.${plainNumber(minor!)}.${plainNumber(patch!)}-${tag!.toLowerCase()}.${plainNumber(number!)}`;
  }
  return trimmed.toLowerCase();
}

export function parseVersion(text: string): ParsedVersion | null {
  const match = PARSED.exec(normalizeVersion(text));
  if (!match) return null;
  const numbers = [match[1]!, match[2]!, match[3]!, match[5] ?? "0"].map(Number);
  if (!numbers.every(Number.isSafeInteger)) return null;
  const [major, minor, patch, number] = numbers as [number, number, number, number];
  return { major, minor, patch, tag: match[4] ?? null, number };
}

const tagRank = (tag: string | null) => (tag === null ? 4 : (TAG_RANK[tag] ?? 0));

// Negative, zero or positive as `left` is older than, equal to or newer than `right`.
export function compareVersions(left: string, right: string): number {
  const a = parseVersion(left);
  const b = parseVersion(right);
  if (!a || !b) {
    const x = normalizeVersion(left);
    const y = normalizeVersion(right);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const steps = [a.major - b.major, a.minor - b.minor, a.patch - b.patch, tagRank(a.tag) - tagRank(b.tag), a.number - b.number];
  return Math.sign(steps.find((step) => step !== 0) ?? 0);
}

export function isVersionNewer(latest: string, current: string = APP_VERSION): boolean {
  return compareVersions(latest, current) > 0;
}

// "1.0.12-beta.1" shows "Beta 1.0.12"; "1.0.12-beta.3" "Beta 1.0.12 · 3".
export function formatVersionLabel(version: string): string {
  const match = /^(\d+\.\d+\.\d+)-beta\.(\d+)$/.exec(version);
  if (!match) return version;
  return match[2] === "1" ? `Beta ${match[1]}` : `Beta ${match[1]} · ${match[2]}`;
}

type ReleaseChannel = "Alpha" | "Beta" | "RC" | "Release";

export function releaseChannel(version: string): ReleaseChannel {
  const tag = /-(alpha|beta|rc)/i.exec(version)?.[1]?.toLowerCase();
  if (tag === "alpha") return "Alpha";
  if (tag === "beta") return "Beta";
  if (tag === "rc") return "RC";
  return "Release";
}
