export default {
  "coordinatePicker.title": "地圖選點",
  "coordinatePicker.hintSave": "點擊地圖或拖動標記選擇位置，確認後儲存經緯度。",
  "coordinatePicker.hintFill": "點擊地圖或拖動標記選擇位置，確認後回填經緯度，再點擊「儲存位置」。",
  "coordinatePicker.loading": "正在載入地圖…",
  "coordinatePicker.failed": "地圖暫時無法載入，請關閉後重試，或手動填寫經緯度。",
  "coordinatePicker.selection": "經度 {longitude} · 緯度 {latitude}",
  "coordinatePicker.none": "請在地圖上選擇位置。",
  "coordinatePicker.confirm": "使用此位置",
  "coordinatePicker.close": "關閉地圖選點",
} as const;
