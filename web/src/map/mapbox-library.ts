// The map library and its style sheet, loaded on demand as a chunk of their own.

import "mapbox-gl/dist/mapbox-gl.css";
import mapboxgl from "mapbox-gl";

export default mapboxgl;
