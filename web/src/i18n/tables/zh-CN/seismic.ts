export default {
  "seismic.epicenterPending": "震源位置待定",
  "seismic.shindo": "震度",
} as const;
