export default {
  "localService.noLanDevice": "No device on the network",
  "localService.stationImportSettings": "Import the station XML in settings",
  "localService.stationMissing": "No station configured",
} as const;
