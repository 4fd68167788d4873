export default {
  "mapDetail.acceleration": "Acceleration",
  "mapDetail.surface": "Surface intensity",
  "mapDetail.underground": "Borehole intensity",
  "mapDetail.depth": "Water depth",
  "mapDetail.instrument": "Instrumental intensity",
  "mapDetail.station": "Observation station",
} as const;
