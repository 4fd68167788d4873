export default {
  "hypSetting.title": "雀維自己検知",
  "hypSetting.help": "SREV で確認した観測点の立ち上がり時刻から震源を推定し、地図のマーカーと波面を随時更新します。2 つの地図で共通の設定です。",
  "hypSetting.notice": "位置・深さ・発生時刻は経験的な推定です。実測 PGA が十分なときはマグニチュードの推定も表示します。既定ではオフです。",
  "hypSetting.dialogTitle": "雀維自己検知をオンにしますか？",
  "hypSetting.dialogNotice": "雀維自己検知は観測点データから自動で計算され、誤報・見逃し・推定のずれが起こり得ます。公式の地震情報の代わりにはなりません。公式発表を優先し、ご自身の責任でご利用ください。雀維天気は一切の責任を負いません。",
  "hypSetting.confirm": "理解した上でオンにする",
  "hypSetting.saveFailed": "HYP 設定を保存できませんでした",
} as const;
