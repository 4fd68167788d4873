export default {
  "mapDetail.acceleration": "加速度",
  "mapDetail.surface": "地表震度",
  "mapDetail.underground": "地下震度",
  "mapDetail.depth": "水深",
  "mapDetail.instrument": "仪器震度",
  "mapDetail.station": "观测台站",
} as const;
