export default {
  "intelligenceAnswer.localNotice": "現在はローカルのブリーフィングエンジンで動作しています。アプリ内の情報は整理できますが、自由な質問には確実に答えられません。完全な回答を有効にするには、設定の雀维インテリジェンスでモデルを設定してください。",
  "intelligenceAnswer.error.interrupted": "回答が中断されました。もう一度お試しください。",
  "intelligenceAnswer.error.tooLarge": "回答データが大きすぎます。質問の範囲を絞ってください。",
  "intelligenceAnswer.error.empty": "回答データが空です。もう一度お試しください。",
  "intelligenceAnswer.error.noDone": "回答の接続が途中で終了しました。表示内容が不完全な可能性があります。もう一度お試しください。",
  "intelligenceAnswer.error.unavailable": "Quorvel AI は現在回答できません。",
} as const;
