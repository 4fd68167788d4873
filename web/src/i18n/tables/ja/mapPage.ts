export default {
  "mapPage.rawCode": "生コード",
  "mapPage.kmaEstimated": "PGA は MMI 階級からの推定値で、計測震度と CSIS 烈度は換算値です。",
  "mapPage.palertEstimated": "震度は PGA から推定",
  "mapPage.delayedStationWaveform": "遅延波形を受信、{seconds} 秒遅れ",
  "mapPage.upstreamStationWaveform": "上流の波形は正常、本機の受信が遅延",
  "mapPage.waveformStatusOnly": "観測点の状態のみ",
  "mapPage.webglUnavailable": "現在のグラフィック環境は WebGL 2 に対応していません。レイヤー状態の一覧は保持されています。",
  "mapPage.styleTimeout": "ベースマップの読み込みがタイムアウトしました。ネットワークを確認して地図を開き直してください。",
  "mapPage.missingToken": "Mapbox の公開トークンが設定されていません。",
  "mapPage.secretToken": "地図クライアントは地図サービスの公開プレフィックスで始まる公開アクセストークンのみを受け付けます。シークレットトークンは使用できません。",
} as const;
