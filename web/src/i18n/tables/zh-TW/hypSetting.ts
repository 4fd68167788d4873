export default {
  "hypSetting.title": "雀維自感測",
  "hypSetting.help": "使用 SREV 確認的測站上升時刻估算震源，並持續修訂地圖標記和波圈。兩張地圖共用此開關。",
  "hypSetting.notice": "位置、深度和發震時間為經驗估算；有足夠實測 PGA 時顯示規模估算。預設關閉。",
  "hypSetting.dialogTitle": "開啟雀維自感測？",
  "hypSetting.dialogNotice": "雀維自感測由測站資料自動計算，可能出現誤報、漏報或估算偏差，不能取代官方地震資訊。請以官方發布為準，自行承擔使用風險；雀維天氣不負任何責任。",
  "hypSetting.confirm": "我已知悉，仍要開啟",
  "hypSetting.saveFailed": "儲存 HYP 設定失敗",
} as const;
