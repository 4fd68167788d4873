export default {
  "santa.title": "クリスマスのそり",
  "santa.view": "そりを見る",
  "santa.endView": "表示を終了",
  "santa.viewFailed": "そりを表示できませんでした。",
  "santa.setting": "地図にクリスマスのそりを表示",
  "santa.hint": "{start}から{end}まで現れます。",
  "santa.saveFailed": "そりの設定を保存できませんでした。",
} as const;
