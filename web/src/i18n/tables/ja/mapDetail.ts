export default {
  "mapDetail.acceleration": "加速度",
  "mapDetail.surface": "地表震度",
  "mapDetail.underground": "地中震度",
  "mapDetail.depth": "水深",
  "mapDetail.instrument": "計測震度",
  "mapDetail.station": "観測点",
} as const;
