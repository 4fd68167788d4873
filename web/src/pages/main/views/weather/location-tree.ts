// The location picker's results as a tree: country code, then admin1 to
// admin4 (empty parts and a part equal to the one before it dropped); a
// result already placed with the same path, name and id is skipped.

import type { LocationSearchResult } from "@/weather/weather-records";

export interface LocationBranch {
  key: string;
  name: string;
  count: number;
  branches: LocationBranch[];
  results: LocationSearchResult[];
}

function locationPath(result: LocationSearchResult): string[] {
  const location = result.location;
  const parts = [location.countryCode, location.admin1, location.admin2, location.admin3, location.admin4];
  const path: string[] = [];
  for (const part of parts) {
    if (!part) continue;
    if (path.at(-1) === part) continue;
    path.push(part);
  }
  return path;
}

export function buildLocationTree(results: readonly LocationSearchResult[]): LocationBranch[] {
  const root: LocationBranch = { key: "", name: "", count: 0, branches: [], results: [] };
  const seen = new Set<string>();
  for (const result of results) {
    const path = locationPath(result);
    const identity = JSON.stringify([path, result.location.name, result.location.id]);
    if (seen.has(identity)) continue;
    seen.add(identity);
    let branch = root;
    branch.count += 1;
    for (const part of path) {
      let next = branch.branches.find((child) => child.name === part);
      if (!next) {
        next = { key: `${branch.key}/${part}`, name: part, count: 0, branches: [], results: [] };
        branch.branches.push(next);
      }
      next.count += 1;
      branch = next;
    }
    branch.results.push(result);
  }
  return root.branches;
}

// A top-level two-letter code shown as the region's name in the interface language.
export function regionName(code: string, locale: string): string {
  if (!/^[A-Z]{2}$/.test(code)) return code;
  try {
    return new Intl.DisplayNames([locale], { type: "region" }).of(code) ?? code;
  } catch {
    return code;
  }
}
