// WMO weather codes as Open-Meteo reports them: the condition text and the
// icon code of the weather icon font, with the night variants of the icons
// that show a sun.

const WMO_TABLE: ReadonlyArray<[readonly number[], string, string]> = [
  [[0], "晴", "100"],
  [[1], "少云", "102"],
  [[2], "多云", "101"],
  [[3], "阴", "104"],
  [[45, 48], "雾", "501"],
  [[51, 53, 55], "毛毛雨/细雨", "309"],
  [[56, 57, 66, 67], "冻雨", "313"],
  [[61], "小雨", "305"],
  [[63], "中雨", "306"],
  [[65], "大雨", "307"],
  [[71], "小雪", "400"],
  [[73], "中雪", "401"],
  [[75], "大雪", "402"],
  [[77], "雪", "499"],
  [[80, 81], "阵雨", "300"],
  [[82], "强阵雨", "301"],
  [[85, 86], "阵雪", "407"],
  [[95], "雷阵雨", "302"],
  [[96, 99], "雷阵雨伴有冰雹", "304"],
  [[97], "强雷阵雨", "303"],
];

const NIGHT_ICONS: Record<string, string> = { "100": "150", "102": "152", "101": "151", "300": "350", "301": "351", "407": "457" };

function nightIcon(icon: string): string {
  return NIGHT_ICONS[icon] ?? icon;
}

export function wmoCondition(code: number, isDay: boolean): { condition: string; icon: string } {
  const row = WMO_TABLE.find(([codes]) => codes.includes(code));
  const condition = row?.[1] ?? "未知";
  const icon = row?.[2] ?? "999";
  return { condition, icon: isDay ? icon : nightIcon(icon) };
}

const WIND_DIRECTIONS = ["北风", "东北风", "东风", "东南风", "南风", "西南风", "西风", "西北风"] as const;

export function windDirectionName(degrees: number): string {
  return WIND_DIRECTIONS[Math.round(degrees / 45) % 8]!;
}
