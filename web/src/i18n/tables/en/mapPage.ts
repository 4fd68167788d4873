export default {
  "mapPage.webglUnavailable": "This graphics environment does not support WebGL 2; the layer status list is kept.",
  "mapPage.styleTimeout": "The base map timed out while loading. Check the network and open the map again.",
  "mapPage.missingToken": "No public Mapbox token is configured.",
  "mapPage.secretToken": "The map client accepts only public access tokens with the map service's public prefix, never secret tokens.",
} as const;
