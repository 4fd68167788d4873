import type { Component } from "vue";
import type { TextKey } from "@/i18n/text-tables";
import {
  Accessibility,
  Bell,
  BrainCircuit,
  CloudLightning,
  CloudSun,
  Cpu,
  House,

  Map,
  MapPinned,
  Mountain,
  Palette,
  Sparkles,
  TriangleAlert,
  UserRound,
  Waves,
  Code,
} from "lucide-vue-next";
import type { AttentionSlot } from "@/stores/attention";

export interface MainNavEntry {
  labelKey: TextKey;
  path: string;
  icon: Component;
  indicator?: AttentionSlot | "ocean";
}

// The sidebar's eight pages, in order.
export const MAIN_NAV_ENTRIES: readonly MainNavEntry[] = [
  { labelKey: "nav.home", path: "/", icon: House },
  { labelKey: "nav.weather", path: "/weather", icon: CloudSun, indicator: "weather" },
  { labelKey: "nav.observations", path: "/observations", icon: Map },
  { labelKey: "nav.earthquake", path: "/disasters/earthquake", icon: Mountain, indicator: "earthquake" },
  { labelKey: "nav.weatherHazards", path: "/disasters/weather", icon: CloudLightning },
  { labelKey: "nav.oceanHazards", path: "/disasters/ocean", icon: Waves, indicator: "ocean" },
  { labelKey: "nav.device", path: "/device-link", icon: Cpu },
  { labelKey: "nav.intelligence", path: "/ai", icon: Sparkles },
];

interface SettingsNavEntry {
  section: string;
  labelKey: TextKey;
  icon: Component | "logo";
}

interface SettingsNavGroup {
  labelKey: TextKey;
  entries: readonly SettingsNavEntry[];
}

// The settings sections, in three groups; "developer" is a button that asks for its own window.
export const SETTINGS_NAV_GROUPS: readonly SettingsNavGroup[] = [
  {
    labelKey: "settings.groupGeneral",
    entries: [
      { section: "account", labelKey: "settings.account", icon: UserRound },
      { section: "personalization", labelKey: "settings.personalization", icon: Palette },
      { section: "accessibility-performance", labelKey: "settings.accessibility", icon: Accessibility },
    ],
  },
  {
    labelKey: "settings.groupMonitoring",
    entries: [
      { section: "map", labelKey: "settings.map", icon: MapPinned },
      { section: "warnings", labelKey: "settings.warnings", icon: Bell },
      { section: "disasters", labelKey: "settings.observations", icon: TriangleAlert },
      { section: "weather", labelKey: "settings.weather", icon: CloudSun },
      { section: "device", labelKey: "settings.device", icon: Cpu },
    ],
  },
  {
    labelKey: "settings.groupApp",
    entries: [
      { section: "intelligence", labelKey: "nav.intelligence", icon: BrainCircuit },
      { section: "about", labelKey: "settings.about", icon: "logo" },
      { section: "developer", labelKey: "settings.developer", icon: Code },
    ],
  },
];

