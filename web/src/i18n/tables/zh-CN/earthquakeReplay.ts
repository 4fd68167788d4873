export default {
  "earthquakeReplay.invalidOrigin": "这条地震记录的发震时间无效",
} as const;
