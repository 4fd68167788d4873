export default {
  "mapFeed.none": "観測点データソースが有効になっていません",
  "mapFeed.catalogue": "地震カタログ",
  "mapFeed.connecting": "接続中",
  "mapFeed.stale": "データが古くなっています",
  "mapFeed.failed": "接続または更新に失敗しました",
} as const;
