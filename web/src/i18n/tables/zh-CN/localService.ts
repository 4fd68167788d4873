export default {
  "localService.noLanDevice": "未连接局域网设备",
  "localService.stationImportSettings": "请在设置中导入台站 XML",
  "localService.stationMissing": "未配置台站",
} as const;
