// The quick start's regions: 197 ISO 3166 codes in seven groups with their
// Chinese names (web/data/setup-regions.json, converted by tools/map-data).
// Under zh-CN a region shows its Chinese name; under other languages China's
// four take their text keys and the rest the platform's own display name of
// the code (the Chinese name when the platform has none).

import regionRows from "../../data/setup-regions.json";
import type { TextKey } from "@/i18n/text-tables";

const REGION_GROUPS = ["china", "asia", "africa", "europe", "northAmerica", "southAmerica", "oceania"] as const;
export type RegionGroup = (typeof REGION_GROUPS)[number];

export interface SetupRegion {
  code: string;
  name: string;
  group: RegionGroup;
}

export const SETUP_REGIONS: readonly SetupRegion[] = regionRows as SetupRegion[];
export const DEFAULT_REGION_CODE = "CN";

export const REGION_GROUP_KEYS: Record<RegionGroup, TextKey> = {
  china: "setup.china",
  asia: "setup.asia",
  africa: "setup.africa",
  europe: "setup.europe",
  northAmerica: "setup.northAmerica",
  southAmerica: "setup.southAmerica",
  oceania: "setup.oceania",
};

const CHINA_KEYS: Record<string, TextKey> = {
  CN: "setup.chinaMainland",
  HK: "setup.hongKong",
  MO: "setup.macao",
  TW: "setup.taiwan",
};

export function findRegion(code: string): SetupRegion | undefined {
  return SETUP_REGIONS.find((region) => region.code === code);
}

const displayNames = new Map<string, Intl.DisplayNames | null>();
function platformNames(locale: string): Intl.DisplayNames | null {
  if (!displayNames.has(locale)) {
    let names: Intl.DisplayNames | null = null;
    try {
      names = new Intl.DisplayNames([locale], { type: "region", fallback: "none" });
    } catch {
      names = null;
    }
    displayNames.set(locale, names);
  }
  return displayNames.get(locale) ?? null;
}

export function regionDisplayName(region: SetupRegion, locale: string, translate: (key: TextKey) => string): string {
  if (locale === "zh-CN") return region.name;
  const key = CHINA_KEYS[region.code];
  if (key) return translate(key);
  return platformNames(locale)?.of(region.code) ?? region.name;
}

interface RegionSection {
  group: RegionGroup;
  regions: Array<SetupRegion & { shown: string }>;
}

// The picker's list for a search: the shown name, the Chinese name or the
// code, case-insensitively; groups with no match are left out.
export function searchRegions(query: string, shownName: (region: SetupRegion) => string): RegionSection[] {
  const needle = query.trim().toLocaleLowerCase();
  const sections: RegionSection[] = [];
  for (const group of REGION_GROUPS) {
    const regions = SETUP_REGIONS.filter((region) => region.group === group)
      .map((region) => ({ ...region, shown: shownName(region) }))
      .filter(
        (region) =>
          needle === "" ||
          region.shown.toLocaleLowerCase().includes(needle) ||
          region.name.toLocaleLowerCase().includes(needle) ||
          region.code.toLocaleLowerCase().includes(needle),
      );
    if (regions.length > 0) sections.push({ group, regions });
  }
  return sections;
}
