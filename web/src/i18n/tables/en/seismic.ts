export default {
  "seismic.epicenterPending": "Epicentre pending",
} as const;
