// Wind directions as the providers give them in Chinese.
export default {
  "wind.north": "北風",
  "wind.northeast": "東北風",
  "wind.east": "東風",
  "wind.southeast": "東南風",
  "wind.south": "南風",
  "wind.southwest": "西南風",
  "wind.west": "西風",
  "wind.northwest": "西北風",
  "wind.variable": "無持續風向",
  "wind.calm": "無風",
} as const;
