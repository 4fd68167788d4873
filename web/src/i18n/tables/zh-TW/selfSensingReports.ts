export default {
  "selfSensingReports.source": "雀維自感測",
  "selfSensingReports.epicenterArea": "震源區域",
  "selfSensingReports.epicenterNear": "{place}附近",
  "selfSensingReports.notice.label": "【雀維自感測】",
  "selfSensingReports.notice.retracted": "已撤回",
  "selfSensingReports.notice.final": "最終報",
  "selfSensingReports.notice.report": "第 {number} 報",
  "selfSensingReports.notice.magnitude": "規模",
  "selfSensingReports.notice.magnitudeUnknown": "未知",
  "selfSensingReports.notice.magnitudePending": "待定",
  "selfSensingReports.attention": "有新的雀維自感測",
};
