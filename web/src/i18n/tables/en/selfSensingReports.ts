export default {
  "selfSensingReports.source": "Quorvel self-sensing",
  "selfSensingReports.epicenterArea": "Source area",
  "selfSensingReports.epicenterNear": "Near {place}",
  "selfSensingReports.notice.label": "[Quorvel self-sensing]",
  "selfSensingReports.notice.retracted": "Withdrawn",
  "selfSensingReports.notice.final": "Final report",
  "selfSensingReports.notice.report": "Report {number}",
  "selfSensingReports.notice.magnitude": "M",
  "selfSensingReports.notice.magnitudeUnknown": "unknown",
  "selfSensingReports.notice.magnitudePending": "pending",
  "selfSensingReports.attention": "New Quorvel self-sensing report",
};
