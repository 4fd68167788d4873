export default {
  "coordinatePicker.title": "Pick on the map",
  "coordinatePicker.hintSave": "Click the map or drag the marker to choose a place; confirming saves its coordinates.",
  "coordinatePicker.hintFill": "Click the map or drag the marker to choose a place; confirming fills in the coordinates, then click “Save location”.",
  "coordinatePicker.loading": "Loading the map…",
  "coordinatePicker.failed": "The map cannot be loaded right now. Close and try again, or enter the coordinates by hand.",
  "coordinatePicker.selection": "Longitude {longitude} · Latitude {latitude}",
  "coordinatePicker.none": "Choose a place on the map.",
  "coordinatePicker.confirm": "Use this location",
  "coordinatePicker.close": "Close the map picker",
} as const;
