export default {
  "intelligenceAnswer.localNotice": "当前运行的是本地简报引擎，能够整理应用内信息，但不能可靠回答开放式问题。为启用完整问答，请在设置中的雀维智能页面配置模型。",
  "intelligenceAnswer.error.interrupted": "回答被中断，请重试",
  "intelligenceAnswer.error.tooLarge": "回答数据过大，请缩小问题范围",
  "intelligenceAnswer.error.empty": "回答数据流为空，请重试",
  "intelligenceAnswer.error.noDone": "回答连接提前结束，已显示的内容可能不完整，请重试",
  "intelligenceAnswer.error.unavailable": "雀维智能暂时无法回答",
} as const;
