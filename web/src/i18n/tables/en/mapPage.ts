export default {
  "mapPage.rawCode": "raw code",
  "mapPage.kmaEstimated": "PGA is estimated from the MMI class; instrumental and CSIS intensities are converted values.",
  "mapPage.palertEstimated": "Intensity estimated from PGA",
  "mapPage.delayedStationWaveform": "Delayed waveform, {seconds} s behind",
  "mapPage.upstreamStationWaveform": "Upstream waveform is live; local reception is delayed",
  "mapPage.waveformStatusOnly": "Station status only",
  "mapPage.webglUnavailable": "This graphics environment does not support WebGL 2; the layer status list is kept.",
  "mapPage.styleTimeout": "The base map timed out while loading. Check the network and open the map again.",
  "mapPage.missingToken": "No public Mapbox token is configured.",
  "mapPage.secretToken": "The map client accepts only public access tokens with the map service's public prefix, never secret tokens.",
} as const;
