export default {
  "mapPage.rawCode": "raw code",
  "mapPage.kmaEstimated": "PGA is estimated from the MMI class; instrumental and CSIS intensities are converted values.",
  "mapPage.palertEstimated": "Intensity estimated from PGA",
  "mapPage.delayedStationWaveform": "Delayed waveform, {seconds} s behind",
  "mapPage.upstreamStationWaveform": "Upstream waveform is live; local reception is delayed",
  "mapPage.waveformStatusOnly": "Station status only",
} as const;
