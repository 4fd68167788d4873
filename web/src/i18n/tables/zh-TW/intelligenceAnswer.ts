export default {
  "intelligenceAnswer.localNotice": "目前執行的是本機簡報引擎，能夠整理應用程式內的資訊，但無法可靠回答開放式問題。若要啟用完整問答，請在設定中的雀維智慧頁面設定模型。",
  "intelligenceAnswer.error.interrupted": "回答被中斷，請重試",
  "intelligenceAnswer.error.tooLarge": "回答資料過大，請縮小問題範圍",
  "intelligenceAnswer.error.empty": "回答資料流為空，請重試",
  "intelligenceAnswer.error.noDone": "回答連線提前結束，已顯示的內容可能不完整，請重試",
  "intelligenceAnswer.error.unavailable": "雀維智慧暫時無法回答",
} as const;
