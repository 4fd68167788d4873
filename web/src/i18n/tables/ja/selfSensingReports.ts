export default {
  "selfSensingReports.source": "雀維自己検知",
  "selfSensingReports.epicenterArea": "震源付近",
  "selfSensingReports.epicenterNear": "{place}付近",
  "selfSensingReports.notice.label": "【雀維自己検知】",
  "selfSensingReports.notice.retracted": "取り消し",
  "selfSensingReports.notice.final": "最終報",
  "selfSensingReports.notice.report": "第 {number} 報",
  "selfSensingReports.notice.magnitude": "M",
  "selfSensingReports.notice.magnitudeUnknown": "不明",
  "selfSensingReports.notice.magnitudePending": "未定",
  "selfSensingReports.attention": "新しい雀維自己検知があります",
};
