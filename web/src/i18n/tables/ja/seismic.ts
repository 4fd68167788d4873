export default {
  "seismic.epicenterPending": "震源調査中",
  "seismic.shindo": "震度",
} as const;
