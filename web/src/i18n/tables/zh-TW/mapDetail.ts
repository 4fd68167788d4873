export default {
  "mapDetail.acceleration": "加速度",
  "mapDetail.surface": "地表震度",
  "mapDetail.underground": "地下震度",
  "mapDetail.depth": "水深",
  "mapDetail.instrument": "儀器震度",
  "mapDetail.station": "觀測測站",
} as const;
