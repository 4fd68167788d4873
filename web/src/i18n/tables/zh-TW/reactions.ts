export default {
  "reactions.simulatedSuffix": "（模擬）",
  "reactions.simulatedSummary": "模擬資料",
  "reactions.simulatedSource": "模擬",
  "reactions.new": "偵測到新的震動反應",
  "reactions.weak": "微弱震動反應",
  "reactions.detected": "偵測到震動",
  "reactions.strong": "偵測到強烈震動",
  "reactions.summary": "{events} 處、{stations} 個觀測站",
};
