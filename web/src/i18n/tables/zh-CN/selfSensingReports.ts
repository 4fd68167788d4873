export default {
  "selfSensingReports.source": "雀维自感测",
  "selfSensingReports.epicenterArea": "震源区域",
  "selfSensingReports.epicenterNear": "{place}附近",
  "selfSensingReports.notice.label": "【雀维自感测】",
  "selfSensingReports.notice.retracted": "已撤回",
  "selfSensingReports.notice.final": "最终报",
  "selfSensingReports.notice.report": "第 {number} 报",
  "selfSensingReports.notice.magnitude": "震级",
  "selfSensingReports.notice.magnitudeUnknown": "未知",
  "selfSensingReports.notice.magnitudePending": "待定",
  "selfSensingReports.attention": "有新的雀维自感测",
} as const;
