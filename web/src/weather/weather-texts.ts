// The providers' Chinese condition and wind-direction texts, shown through
// the text tables; any other text is shown as it is.

import { translateText, type TextKey } from "@/i18n/text-tables";

const CONDITION_KEYS: Readonly<Record<string, TextKey>> = {
  "晴": "condition.clear",
  "多云": "condition.cloudy",
  "少云": "condition.fewClouds",
  "晴间多云": "condition.partlyCloudy",
  "阴": "condition.overcast",
  "阵雨": "condition.showers",
  "强阵雨": "condition.heavyShowers",
  "雷阵雨": "condition.thunderShowers",
  "强雷阵雨": "condition.heavyThunderstorm",
  "雷阵雨伴有冰雹": "condition.thunderHail",
  "小雨": "condition.lightRain",
  "中雨": "condition.moderateRain",
  "大雨": "condition.heavyRain",
  "极端降雨": "condition.extremeRain",
  "毛毛雨/细雨": "condition.drizzle",
  "暴雨": "condition.rainstorm",
  "大暴雨": "condition.heavyRainstorm",
  "特大暴雨": "condition.severeRainstorm",
  "冻雨": "condition.freezingRain",
  "小到中雨": "condition.lightToModerateRain",
  "中到大雨": "condition.moderateToHeavyRain",
  "大到暴雨": "condition.heavyRainToRainstorm",
  "暴雨到大暴雨": "condition.rainstormToHeavy",
  "大暴雨到特大暴雨": "condition.heavyToSevereRainstorm",
  "雨": "condition.rain",
  "小雪": "condition.lightSnow",
  "中雪": "condition.moderateSnow",
  "大雪": "condition.heavySnow",
  "暴雪": "condition.snowstorm",
  "雨夹雪": "condition.sleet",
  "雨雪天气": "condition.rainAndSnow",
  "阵雨夹雪": "condition.sleetShowers",
  "阵雪": "condition.snowShowers",
  "小到中雪": "condition.lightToModerateSnow",
  "中到大雪": "condition.moderateToHeavySnow",
  "大到暴雪": "condition.heavySnowToSnowstorm",
  "雪": "condition.snow",
  "冰粒": "condition.icePellets",
  "冰雹": "condition.hail",
  "薄雾": "condition.mist",
  "雾": "condition.fog",
  "霾": "condition.haze",
  "扬沙": "condition.blowingSand",
  "浮尘": "condition.dust",
  "沙尘暴": "condition.sandstorm",
  "强沙尘暴": "condition.severeSandstorm",
  "浓雾": "condition.denseFog",
  "强浓雾": "condition.heavyDenseFog",
  "中度霾": "condition.moderateHaze",
  "重度霾": "condition.heavyHaze",
  "严重霾": "condition.severeHaze",
  "大雾": "condition.thickFog",
  "特强浓雾": "condition.extremeFog",
  "热": "condition.hot",
  "冷": "condition.cold",
  "未知": "condition.unknown",
};

const WIND_KEYS: Readonly<Record<string, TextKey>> = {
  "北风": "wind.north",
  "东北风": "wind.northeast",
  "东风": "wind.east",
  "东南风": "wind.southeast",
  "南风": "wind.south",
  "西南风": "wind.southwest",
  "西风": "wind.west",
  "西北风": "wind.northwest",
  "无持续风向": "wind.variable",
  "无风": "wind.calm",
};

export function conditionText(text: string | null | undefined): string {
  if (!text) return translateText("weather.noCondition");
  const key = CONDITION_KEYS[text];
  return key ? translateText(key) : text;
}

export function windText(text: string | null | undefined): string {
  if (!text) return "--";
  const key = WIND_KEYS[text];
  return key ? translateText(key) : text;
}
