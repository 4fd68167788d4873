export default {
  "localService.noLanDevice": "未连接局域网设备",
  "localService.stationImportSettings": "请在设置中导入台站 XML",
  "localService.stationMissing": "未配置台站",
  "localService.wallpaperNone": "尚未选择背景",
  "localService.wallpaperNoImport": "尚未导入本地媒体",
  "localService.wallpaperLocal": "本地媒体 · {name}",
  "localService.wallpaperScene": "Wallpaper Engine 场景",
  "localService.wallpaperPreview": "Wallpaper Engine 预览图",
  "localService.wallpaperDynamic": "Wallpaper Engine 动态壁纸",
  "localService.wallpaperWindows": "Windows 桌面壁纸",
} as const;
