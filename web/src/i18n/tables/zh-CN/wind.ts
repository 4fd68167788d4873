// Wind directions as the providers give them in Chinese.
export default {
  "wind.north": "北风",
  "wind.northeast": "东北风",
  "wind.east": "东风",
  "wind.southeast": "东南风",
  "wind.south": "南风",
  "wind.southwest": "西南风",
  "wind.west": "西风",
  "wind.northwest": "西北风",
  "wind.variable": "无持续风向",
  "wind.calm": "无风",
} as const;
