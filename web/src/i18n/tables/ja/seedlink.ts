export default {
  "seedlink.invalidSource": "SeedLink のホストまたはポートが無効です。",
  "seedlink.xmlRequired": "カスタム SeedLink ソースに接続する前に観測点 XML を読み込んでください。",
  "seedlink.title": "カスタム SeedLink ソース",
  "seedlink.host": "ホスト",
  "seedlink.port": "ポート",
  "seedlink.connect": "このソースに接続",
} as const;
