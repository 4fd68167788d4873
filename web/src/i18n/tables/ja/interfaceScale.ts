export default {
  "interfaceScale.section": "表示とレイアウト",
  "interfaceScale.title": "表示の拡大率",
  "interfaceScale.current": "現在 {value}%",
  "interfaceScale.preview": "文字と間隔のプレビュー",
  "interfaceScale.range": "100〜200 の整数を入力できます。",
  "interfaceScale.apply": "適用",
  "interfaceScale.applying": "適用しています…",
  "interfaceScale.reset": "100% に戻す",
  "interfaceScale.saved": "表示の拡大率を保存しました。",
  "interfaceScale.failed": "表示の拡大率を保存できませんでした。",
  "interfaceScale.desktopOnly": "Web プレビューではプレビューのみ変わります。拡大率はデスクトップ版で適用されます。",
} as const;
