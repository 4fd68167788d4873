export default {
  "localService.noLanDevice": "LAN デバイス未接続",
  "localService.stationImportSettings": "設定で観測点 XML を読み込んでください",
  "localService.stationMissing": "観測点未設定",
  "localService.wallpaperNone": "背景は未選択",
  "localService.wallpaperNoImport": "ローカルメディア未読み込み",
  "localService.wallpaperLocal": "ローカルメディア · {name}",
  "localService.wallpaperScene": "Wallpaper Engine シーン",
  "localService.wallpaperPreview": "Wallpaper Engine プレビュー",
  "localService.wallpaperDynamic": "Wallpaper Engine 壁紙",
  "localService.wallpaperWindows": "Windows のデスクトップ壁紙",
} as const;
