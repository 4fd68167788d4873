export default {
  "localService.noLanDevice": "LAN デバイス未接続",
  "localService.stationImportSettings": "設定で観測点 XML を読み込んでください",
  "localService.stationMissing": "観測点未設定",
} as const;
