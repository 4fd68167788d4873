export default {
  "seismic.epicenterPending": "震源位置待定",
} as const;
