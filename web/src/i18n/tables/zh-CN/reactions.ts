export default {
  "reactions.simulatedSuffix": "（模拟）",
  "reactions.simulatedSummary": "模拟数据",
  "reactions.simulatedSource": "模拟",
  "reactions.new": "检测到新的震动反应",
  "reactions.weak": "微弱震动反应",
  "reactions.detected": "检测到震动",
  "reactions.strong": "检测到强烈震动",
  "reactions.summary": "{events} 处、{stations} 个观测台站",
};
