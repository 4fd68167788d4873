// The settings sections: fifteen ids, four of them aliases of another.

const SETTINGS_SECTION_IDS = [
  "account",
  "weather",
  "disasters",
  "accessibility-performance",
  "weather-hazards",
  "map",
  "warnings",
  "earthquake",
  "ocean-hazards",
  "performance",
  "personalization",
  "device",
  "intelligence",
  "about",
  "developer",
] as const;
export type SettingsSectionId = (typeof SETTINGS_SECTION_IDS)[number];

const SECTION_ALIASES: Partial<Record<SettingsSectionId, SettingsSectionId>> = {
  "weather-hazards": "disasters",
  earthquake: "disasters",
  "ocean-hazards": "disasters",
  performance: "accessibility-performance",
};

export type ShownSettingsSection = Exclude<SettingsSectionId, "weather-hazards" | "earthquake" | "ocean-hazards" | "performance">;

export function isSettingsSection(value: unknown): value is SettingsSectionId {
  return typeof value === "string" && (SETTINGS_SECTION_IDS as readonly string[]).includes(value);
}

// The section a value shows: an alias its target, anything unknown "account".
export function normalizeSettingsSection(value: unknown): ShownSettingsSection {
  if (!isSettingsSection(value)) return "account";
  return (SECTION_ALIASES[value] ?? value) as ShownSettingsSection;
}
