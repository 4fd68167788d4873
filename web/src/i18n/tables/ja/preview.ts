export default {
  "preview.banner": "概要のサンプルデータをプレビュー中",
  "preview.bannerHint": "サンプルデータは実際の状況ではありません。",
  "preview.exit": "プレビューを終了",
} as const;
