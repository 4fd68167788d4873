export default {
  "coordinatePicker.title": "地図で選択",
  "coordinatePicker.hintSave": "地図をクリックするかマーカーをドラッグして位置を選び、確定すると経緯度を保存します。",
  "coordinatePicker.hintFill": "地図をクリックするかマーカーをドラッグして位置を選び、確定すると経緯度を入力します。続けて「位置を保存」を押してください。",
  "coordinatePicker.loading": "地図を読み込んでいます…",
  "coordinatePicker.failed": "地図を読み込めません。閉じてからやり直すか、経緯度を手入力してください。",
  "coordinatePicker.selection": "経度 {longitude} · 緯度 {latitude}",
  "coordinatePicker.none": "地図上で位置を選んでください。",
  "coordinatePicker.confirm": "この位置を使用",
  "coordinatePicker.close": "地図選択を閉じる",
} as const;
