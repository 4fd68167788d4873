// Wind directions as the providers give them in Chinese.
export default {
  "wind.north": "North wind",
  "wind.northeast": "Northeast wind",
  "wind.east": "East wind",
  "wind.southeast": "Southeast wind",
  "wind.south": "South wind",
  "wind.southwest": "Southwest wind",
  "wind.west": "West wind",
  "wind.northwest": "Northwest wind",
  "wind.variable": "Variable wind",
  "wind.calm": "Calm",
} as const;
