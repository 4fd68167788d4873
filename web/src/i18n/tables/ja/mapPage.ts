export default {
  "mapPage.webglUnavailable": "現在のグラフィック環境は WebGL 2 に対応していません。レイヤー状態の一覧は保持されています。",
  "mapPage.styleTimeout": "ベースマップの読み込みがタイムアウトしました。ネットワークを確認して地図を開き直してください。",
  "mapPage.missingToken": "Mapbox の公開トークンが設定されていません。",
  "mapPage.secretToken": "地図クライアントは地図サービスの公開プレフィックスで始まる公開アクセストークンのみを受け付けます。シークレットトークンは使用できません。",
} as const;
