export default {
  "localService.noLanDevice": "未連線區域網路裝置",
  "localService.stationImportSettings": "請在設定中匯入測站 XML",
  "localService.stationMissing": "未設定測站",
  "localService.wallpaperNone": "尚未選擇背景",
  "localService.wallpaperNoImport": "尚未匯入本機媒體",
  "localService.wallpaperLocal": "本機媒體 · {name}",
  "localService.wallpaperScene": "Wallpaper Engine 場景",
  "localService.wallpaperPreview": "Wallpaper Engine 預覽圖",
  "localService.wallpaperDynamic": "Wallpaper Engine 動態桌布",
  "localService.wallpaperWindows": "Windows 桌面桌布",
} as const;
