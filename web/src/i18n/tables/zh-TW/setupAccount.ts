export default {
  "setupAccount.continueAccount": "繼續使用雀維帳號",
  "setupAccount.restore": "登入後可恢復雲端同步的設定。",
  "setupAccount.secure": "加密連線",
  "setupAccount.login": "登入並繼續",
  "setupAccount.loggingIn": "正在登入…",
  "setupAccount.failed": "登入失敗，請檢查電子郵件與密碼。",
} as const;
