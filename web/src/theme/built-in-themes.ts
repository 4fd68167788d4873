// The built-in themes in the picker's order, with their name and swatch.

import type { TextKey } from "@/i18n/text-tables";
import type { ColorMode } from "@/preferences/ui-preferences-record";

interface BuiltInTheme {
  id: ColorMode;
  nameKey: TextKey;
  swatch: string;
}

const theme = (id: ColorMode, nameKey: TextKey, swatch: string): BuiltInTheme => ({ id, nameKey, swatch });

export const BUILT_IN_THEMES: readonly BuiltInTheme[] = [
  theme("color", "theme.color", "linear-gradient(135deg, #131a2d, #6b51d8 52%, #ef6689)"),
  theme("light", "theme.light", "linear-gradient(135deg, #f8fbff, #bfe4f5 55%, #ffe4a9)"),
  theme("aurora", "theme.aurora", "linear-gradient(135deg, #061b28, #1b7b84 52%, #87edd0)"),
  theme("sunset", "theme.sunset", "linear-gradient(135deg, #241522, #a44862 50%, #ffa26d)"),
  theme("forest", "theme.forest", "linear-gradient(135deg, #0f2119, #267a51 55%, #a5db76)"),
  theme("ocean", "theme.ocean", "linear-gradient(135deg, #071a2b, #156d94 52%, #65d5e7)"),
  theme("lavender", "theme.lavender", "linear-gradient(135deg, #211b3d, #8065c8 52%, #e0a7eb)"),
  theme("ember", "theme.ember", "linear-gradient(135deg, #2a1513, #b7482c 52%, #ffca6b)"),
  theme("frost", "theme.frost", "linear-gradient(135deg, #e8f4fb, #8fc8e5 50%, #586fc1)"),
  theme("sakura", "theme.sakura", "linear-gradient(135deg, #fff5f8, #f1acc6 52%, #c7649b)"),
  theme("graphite", "theme.graphite", "linear-gradient(135deg, #101114, #4d515b 52%, #b8bcc8)"),
  theme("dune", "theme.dune", "linear-gradient(135deg, #33251b, #ba7e42 52%, #ffe0a0)"),
  theme("rainbow", "theme.rainbow", "linear-gradient(90deg, oklch(52.5% 0.1 28), oklch(52.5% 0.1 48), oklch(52.5% 0.1 68))"),
];
