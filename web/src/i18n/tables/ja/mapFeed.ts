export default {
  "mapFeed.none": "観測点データソースが有効になっていません",
  "mapFeed.catalogue": "地震カタログ",
  "mapFeed.connecting": "接続中",
  "mapFeed.stale": "データが古くなっています",
  "mapFeed.failed": "接続または更新に失敗しました",
  "mapFeed.eewWolfxDown": "EEW · Wolfx 回線が中断。dmdata は接続中ですが現在の警報は対象外です",
  "mapFeed.eewAllDown": "EEW · 利用可能な警報回線がすべて切断されました",
} as const;
