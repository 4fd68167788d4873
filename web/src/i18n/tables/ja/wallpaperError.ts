export default {
  "wallpaperError.texture": "壁紙のテクスチャを読み込めませんでした。",
  "wallpaperError.shader": "壁紙シェーダーを作成できませんでした。",
  "wallpaperError.compile": "壁紙シェーダーのコンパイルに失敗しました。",
} as const;
