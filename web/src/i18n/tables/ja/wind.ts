// Wind directions as the providers give them in Chinese.
export default {
  "wind.north": "北の風",
  "wind.northeast": "北東の風",
  "wind.east": "東の風",
  "wind.southeast": "南東の風",
  "wind.south": "南の風",
  "wind.southwest": "南西の風",
  "wind.west": "西の風",
  "wind.northwest": "北西の風",
  "wind.variable": "風向不定",
  "wind.calm": "無風",
} as const;
