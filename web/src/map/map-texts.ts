// The map's user-visible texts, by their text-table keys; a key the tables do
// not have yet shows its simplified Chinese text from here.
import { translateText } from "@/i18n/text-tables";

export const MAP_TEXTS = {
  "mapPage.webglUnavailable": "当前图形环境不支持 WebGL 2，已保留图层状态列表。",
  "mapPage.styleTimeout": "地图底图加载超时，请检查网络后重新进入地图。",
  "mapDetail.acceleration": "加速度",
  "mapDetail.surface": "地表震度",
  "mapDetail.underground": "地下震度",
  "mapDetail.depth": "水深",
  "mapDetail.instrument": "仪器震度",
  "stationColors.estimated": "估算",
} as const;

export type MapTextKey = keyof typeof MAP_TEXTS;

export function mapText(key: MapTextKey): string {
  const text = translateText(key);
  return text === key ? MAP_TEXTS[key] : text;
}
