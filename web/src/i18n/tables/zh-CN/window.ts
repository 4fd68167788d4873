export default {
  "window.minimize": "最小化",
  "window.maximize": "最大化或还原",
  "window.close": "关闭",
  "window.mock": "模拟数据",
} as const;
