export default {
  "localService.noLanDevice": "No device on the network",
  "localService.stationImportSettings": "Import the station XML in settings",
  "localService.stationMissing": "No station configured",
  "localService.wallpaperNone": "No background chosen",
  "localService.wallpaperNoImport": "No local media imported",
  "localService.wallpaperLocal": "Local media · {name}",
  "localService.wallpaperScene": "Wallpaper Engine scene",
  "localService.wallpaperPreview": "Wallpaper Engine preview",
  "localService.wallpaperDynamic": "Wallpaper Engine wallpaper",
  "localService.wallpaperWindows": "Windows desktop wallpaper",
} as const;
