export default {
  "hypSetting.title": "雀维自感测",
  "hypSetting.help": "使用 SREV 确认的台站上升时刻估算震源，并持续修订地图标记和波圈。两张地图共用此开关。",
  "hypSetting.notice": "位置、深度和发震时间为经验估算；有足够实测 PGA 时显示震级估算。默认关闭。",
  "hypSetting.dialogTitle": "开启雀维自感测？",
  "hypSetting.dialogNotice": "雀维自感测由台站数据自动计算，可能出现误报、漏报或估算偏差，不能替代官方地震信息。请以官方发布为准，自行承担使用风险；雀维天气不负任何责任。",
  "hypSetting.confirm": "我已知晓，仍要开启",
  "hypSetting.saveFailed": "保存 HYP 设置失败",
} as const;
