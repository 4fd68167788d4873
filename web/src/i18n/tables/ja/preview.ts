export default {
  "preview.banner": "概要のサンプルデータをプレビュー中",
  "preview.bannerHint": "サンプルデータは実際の状況ではありません。",
  "preview.exit": "プレビューを終了",
  "preview.sourceName": "開発者プレビュー",
  "preview.place": "テスト地域 · 実際の事象ではありません",
  "preview.weatherWarning": "大雨黄色警報（テスト）",
  "preview.oceanWarning": "津波警報（テスト）",
  "preview.stationName": "プレビュー観測点",
} as const;
