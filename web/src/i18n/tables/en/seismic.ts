export default {
  "seismic.epicenterPending": "Epicentre pending",
  "seismic.shindo": "Shindo",
} as const;
