export default {
  "reactions.simulatedSuffix": "（シミュレーション）",
  "reactions.simulatedSummary": "シミュレーションデータ",
  "reactions.simulatedSource": "シミュレーション",
  "reactions.new": "新しい揺れの反応を検知",
  "reactions.weak": "弱い揺れの反応",
  "reactions.detected": "揺れを検知",
  "reactions.strong": "強い揺れを検知",
  "reactions.summary": "{events} 箇所、観測点 {stations} 点",
};
