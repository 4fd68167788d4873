export default {
  "seismic.epicenterPending": "震源調査中",
} as const;
