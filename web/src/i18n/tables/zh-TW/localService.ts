export default {
  "localService.noLanDevice": "未連線區域網路裝置",
  "localService.stationImportSettings": "請在設定中匯入測站 XML",
  "localService.stationMissing": "未設定測站",
} as const;
